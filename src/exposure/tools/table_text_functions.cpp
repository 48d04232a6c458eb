/*
 * Writes numpy arrays as CSV text into a bytearray. The caller's tuples are parsed into column
 * groups that point straight into the arrays' memory, together with a list of references that
 * keeps this memory alive. A TableRows object built from the groups first gives an upper bound for
 * the text's size, then writes into a buffer of that size with the interpreter lock released, and
 * the buffer is cut to the length used. The references must therefore outlive the writing, and
 * every Python call has to stay outside the unlocked block.
 */
#include "exposure/tools/table_text_functions.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include "exposure/shared/array_layout.hpp"
#include "exposure/shared/error_boundary.hpp"
#include "exposure/shared/heap_type.hpp"
#include "exposure/shared/interpreter_lock.hpp"
#include "exposure/shared/native_array.hpp"
#include "exposure/shared/py_ref.hpp"
#include "text/table_rows.hpp"

namespace torvane::exposure {
namespace {

using text::ColumnGroup;

// Sets the Python error and unwinds with an exception that only says an error is set. It needs the
// interpreter lock.
[[noreturn]] void raise(PyObject* type, const std::string& message) {
  PyErr_SetString(type, message.c_str());
  throw PythonErrorAlreadySet{};
}

// A 1-D or 2-D numpy array of exactly the type Cell, read in place (a 1-D
// array as one column).
template <class Cell>
text::Matrix<Cell> matrix_argument(PyObject* array, const std::string& what) {
  const ArrayLayout layout = array_layout(array, what);
  // The type must match exactly and nothing is converted, since a converted copy would need an
  // owner; an int32 array given for int64 cells is an error.
  if (layout.type_code != type_code<Cell>()) {
    raise(PyExc_TypeError, what + ": expected an array of " + type_code<Cell>() + ", got " + layout.type_code);
  }
  // The matrix holds a bare pointer and no reference, so the caller has to keep the array alive.
  // Strides are in bytes and are passed on as they are, which lets slices and transposed arrays be
  // read without a copy.
  text::Matrix<Cell> matrix;
  matrix.data = layout.data;
  matrix.rows = static_cast<std::size_t>(layout.rows);
  matrix.columns = static_cast<std::size_t>(layout.columns);
  matrix.row_stride = layout.row_stride;
  matrix.column_stride = layout.column_stride;
  return matrix;
}

// Every object the groups read stays referenced here for the call, so a
// caller's list changed by another thread meanwhile frees nothing.
struct ParsedGroups {
  // These hold raw pointers into the objects listed in kept and are valid only as long as that
  // list is.
  std::vector<ColumnGroup> groups;
  std::vector<PyRef> kept;
};

// Turns one tuple into a column group. It adds to kept before it looks at the items, so each
// pointer stored in the group already has an owner; where names the group in error messages, such
// as groups[2].
ColumnGroup parse_group(PyObject* item, const std::string& where, std::vector<PyRef>& kept) {
  // At least two items are needed because item 1, the array, is fetched below for every kind.
  if (!PyTuple_Check(item) || PyTuple_Size(item) < 2)
    raise(PyExc_TypeError, where + ": expected a (kind, array, ...) tuple");
  const Py_ssize_t size = PyTuple_Size(item);
  PyObject* kind_object = PyTuple_GetItem(item, 0);
  if (!PyUnicode_Check(kind_object)) raise(PyExc_TypeError, where + ": the kind must be a str");
  // The encoded bytes are copied into a std::string at once, so the kind itself needs no entry in
  // kept; the loop below starts at item 1 for that reason.
  const PyRef kind_text = PyRef::steal_or_throw(PyUnicode_AsUTF8String(kind_object));
  const std::string kind = PyBytes_AsString(kind_text.get());
  for (Py_ssize_t i = 1; i < size; ++i) kept.push_back(PyRef::borrow(PyTuple_GetItem(item, i)));
  // Has to be called before any item past the first two is fetched, as PyTuple_GetItem gives a
  // null pointer for an index outside the tuple.
  const auto expect = [&](Py_ssize_t wanted) {
    if (size != wanted) {
      raise(PyExc_TypeError,
            where + ": a '" + kind + "' group has " + std::to_string(wanted) + " items, got " + std::to_string(size));
    }
  };
  PyObject* array = PyTuple_GetItem(item, 1);
  ColumnGroup group;
  if (kind == "taxa") {
    expect(4);
    group.kind = ColumnGroup::Kind::taxa;
    group.ids = matrix_argument<std::int32_t>(array, where + " ids");
    PyObject* cells = PyTuple_GetItem(item, 2);
    char* bytes = nullptr;
    Py_ssize_t length = 0;
    // Bytes are required and not just any buffer, because their contents cannot change while the
    // rows are written without the lock. An error the call may have set is cleared so that the
    // message below replaces it.
    if (!PyBytes_Check(cells) || PyBytes_AsStringAndSize(cells, &bytes, &length) < 0) {
      PyErr_Clear();
      raise(PyExc_TypeError, where + ": the name cells must be bytes");
    }
    const auto ends = matrix_argument<std::int64_t>(PyTuple_GetItem(item, 3), where + " cell ends");
    // The ends go on as a pointer and a count with no stride, so they must lie next to each other.
    // With cells abcd and ends {1, 4}, id 0 is written as a and id 1 as bcd.
    if (ends.columns != 1 || (ends.rows > 1 && ends.row_stride != sizeof(std::int64_t))) {
      raise(PyExc_ValueError, where + ": the cell ends must be a contiguous 1-D array");
    }
    group.names = {std::string_view(bytes, static_cast<std::size_t>(length)),
                   reinterpret_cast<const std::int64_t*>(ends.data), ends.rows};
  } else if (kind == "integers") {
    expect(2);
    group.kind = ColumnGroup::Kind::integers;
    group.integers = matrix_argument<std::int64_t>(array, where);
  } else if (kind == "reals") {
    expect(2);
    group.kind = ColumnGroup::Kind::reals;
    group.reals = matrix_argument<double>(array, where);
  } else if (kind == "shares") {
    expect(3);
    group.kind = ColumnGroup::Kind::shares;
    // The counts use the same member as plain integers; the kind tells the writer to divide them.
    group.integers = matrix_argument<std::int64_t>(array, where + " counts");
    PyObject* totals = PyTuple_GetItem(item, 2);
    // For None the totals matrix stays empty and the row sums of the counts serve instead: counts
    // 1, 1, 2 then become 0.25, 0.25 and 0.5.
    if (totals != Py_None) {
      group.totals = matrix_argument<std::int64_t>(totals, where + " totals");
      if (group.totals.columns != 1) raise(PyExc_ValueError, where + ": expected one total a row");
    }
  } else if (kind == "sums") {
    expect(2);
    group.kind = ColumnGroup::Kind::sums;
    group.integers = matrix_argument<std::int64_t>(array, where);
  } else if (kind == "members") {
    expect(3);
    group.kind = ColumnGroup::Kind::members;
    group.ids = matrix_argument<std::int32_t>(array, where + " positions");
    // A result of -1 can be an error or the number itself, so the pending exception decides. A
    // real -1 goes on to the ValueError below, and zero is allowed.
    const Py_ssize_t width = PyLong_AsSsize_t(PyTuple_GetItem(item, 2));
    if (width == -1 && PyErr_Occurred()) throw PythonErrorAlreadySet{};
    if (width < 0) raise(PyExc_ValueError, where + ": the width must be 0 or more");
    group.width = static_cast<std::size_t>(width);
  } else {
    raise(PyExc_ValueError, where + ": unknown kind '" + kind + "'");
  }
  return group;
}

ParsedGroups parse_groups(PyObject* groups) {
  // The tuple is a snapshot, so the loop is not disturbed if the caller's list changes, and any
  // iterable will do. It is released on return; for a generator it may have been the only owner of
  // the group tuples, which is why the arrays have references of their own in kept.
  const PyRef items = PyRef::steal_or_throw(PySequence_Tuple(groups));
  ParsedGroups parsed;
  const Py_ssize_t count = PyTuple_Size(items.get());
  for (Py_ssize_t i = 0; i < count; ++i) {
    parsed.groups.push_back(
        parse_group(PyTuple_GetItem(items.get(), i), "groups[" + std::to_string(i) + "]", parsed.kept));
  }
  return parsed;
}

// All parsing and allocation happens under the lock, then the text is written in one go for all
// rows.
PyObject* csv_rows(PyObject*, PyObject* args, PyObject* kwargs) noexcept {
  return guarded([&]() -> PyObject* {
    static const char* const names[] = {"groups", "keep", nullptr};
    PyObject* groups_argument = nullptr;
    PyObject* keep_argument = Py_None;
    // The dollar sign makes keep a keyword-only argument, and the bar makes it optional.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|$O:csv_rows", const_cast<char**>(names), &groups_argument,
                                     &keep_argument)) {
      throw PythonErrorAlreadySet{};
    }
    ParsedGroups parsed = parse_groups(groups_argument);
    // Stays an empty matrix when no keep is given, and then no row is filtered out.
    text::Matrix<std::int64_t> keep;
    if (keep_argument != Py_None) {
      keep = matrix_argument<std::int64_t>(keep_argument, "keep");
      parsed.kept.push_back(PyRef::borrow(keep_argument));
    }
    try {
      // Only the groups are moved away; parsed.kept stays in this function and holds the arrays
      // until the text is finished.
      const text::TableRows rows(std::move(parsed.groups), keep);
      const std::size_t bound = rows.bound(0, rows.rows());
      // Python sizes are signed, so a larger bound would turn negative in the cast; it is reported
      // as a MemoryError.
      if (bound > static_cast<std::size_t>(PY_SSIZE_T_MAX)) {
        PyErr_NoMemory();
        throw PythonErrorAlreadySet{};
      }
      // A null source allocates the bytes without filling them. The buffer is made for the largest
      // possible text, so the writer never has to grow it, which it could not do without the lock.
      PyRef text = PyRef::steal_or_throw(PyByteArray_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(bound)));
      char* out = PyByteArray_AsString(text.get());
      std::size_t written = 0;
      {
        // Nothing here touches a Python object: the arrays' memory and the
        // text's stay alive through the references held above.
        ReleasedInterpreterLock unlocked;
        written = rows.write(0, rows.rows(), out);
      }
      // Cuts off the unused end, so no unwritten byte reaches the caller. This may move the
      // buffer, after which out must not be used.
      throw_if_failed(PyByteArray_Resize(text.get(), static_cast<Py_ssize_t>(written)));
      return text.release();
    } catch (const text::TableTextError& error) {
      // An error thrown while writing leaves the unlocked block first, so the lock is held again
      // by the time the Python exception is set here.
      raise(PyExc_ValueError, error.what());
    }
  });
}

// The closing all-null entry marks the table's end, so further functions are added above it.
PyMethodDef functions[] = {
    {"csv_rows", as_method(csv_rows), METH_VARARGS | METH_KEYWORDS,
     "csv_rows(groups, *, keep=None)\n--\n\n"
     "CSV rows of count arrays, one line a row, as a bytearray.\n\n"
     "groups: column groups side by side, each a tuple (kind, array, ...):\n"
     "('taxa', ids, cells, ends): the name cell of each int32 id, cell i being\n"
     "cells[ends[i - 1]:ends[i]] (bytes, quoted already; ends an int64 array);\n"
     "('integers', values): int64 values in decimal; ('reals', values):\n"
     "float64 values as repr(float) writes them; ('shares', counts, totals):\n"
     "counts[i, j] / totals[i] as reals (int64 arrays; totals None: the row\n"
     "sums of the counts); ('sums', values): the row sum of int64 values, one\n"
     "cell; ('members', positions,\n"
     "width): width 0/1 cells, 1 at the row's int32 positions.\n"
     "Arrays are 2-D (or 1-D, one column) with any strides, every group the\n"
     "same rows. keep: an int64 array of the same rows; only the rows whose\n"
     "cells of it sum to more than 0 are written. Raises TypeError for a wrong type, ValueError for an id or\n"
     "position out of range. The interpreter lock is released while writing."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyMethodDef* table_text_functions() noexcept { return functions; }

}  // namespace torvane::exposure
