/*
 * Converts Python arguments into checked native values: subsets of taxa, table taxa, thread counts
 * and ranks. Subsets arrive either as nested sequences, read item by item through iterators, or as
 * integer arrays, read straight from their memory. convert_subsets chooses the route, and both end
 * in the same form: one flat vector in which row r starts at r * members, each id is below
 * taxa.len() and no row repeats a taxon. Errors name the position of the offending item, such as
 * subsets[2][1].
 */
#include "exposure/torvane/subset_arguments.hpp"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "exposure/shared/array_layout.hpp"
#include "exposure/shared/error_boundary.hpp"
#include "exposure/shared/py_ref.hpp"
#include "exposure/shared/utf8_text.hpp"

namespace torvane::exposure {
namespace {

[[noreturn]] void raise(PyObject* type, const std::string& message) {
  PyErr_SetString(type, message.c_str());
  throw PythonErrorAlreadySet{};
}

// Used while another error message is being put together, so a failure of its own must not replace
// that error: it is cleared and the name becomes "object". The result is copied into a std::string
// before the bytes object is released.
std::string type_name_of(PyObject* object) {
  const PyRef name = PyRef::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(object)), "__name__"));
  const PyRef text = PyRef::steal(name ? PyUnicode_AsUTF8String(name.get()) : nullptr);
  if (!text) {
    PyErr_Clear();
    return "object";
  }
  return PyBytes_AsString(text.get());
}

// A taxon's name, for messages.
std::string quoted_name(const sylvex::TaxonSet& taxa, std::uint32_t id) {
  std::string quoted = "'";
  quoted += taxa.taxon_names[id];
  return quoted + "'";
}

// The last id is computed as a signed number, so an empty collection reads "ids 0 to -1" instead
// of a huge wrapped value.
std::string out_of_range(long long id, const sylvex::TaxonSet& taxa) {
  return "taxon id " + std::to_string(id) + " is out of range: the collection has " + std::to_string(taxa.len()) +
         " taxa, ids 0 to " + std::to_string(static_cast<long long>(taxa.len()) - 1);
}

// One item of a row: a taxon name (str) or a taxon id (int, or anything
// with __index__). `where` names the item for messages.
std::uint32_t convert_taxon(PyObject* item, const sylvex::TaxonSet& taxa, const std::string& where) {
  if (PyUnicode_Check(item)) {
    Utf8Text name;
    name.assign(item);
    const auto found = taxa.name_to_id.find(name.view());
    if (found == taxa.name_to_id.end()) {
      // The repr puts quotes around the name and escapes control characters, so stray spaces or
      // line breaks show up in the message.
      const PyRef shown = PyRef::steal_or_throw(PyObject_Repr(item));
      const PyRef shown_text = PyRef::steal_or_throw(PyUnicode_AsUTF8String(shown.get()));
      raise_input_error(where + ": unknown taxon name " + PyBytes_AsString(shown_text.get()));
    }
    return static_cast<std::uint32_t>(found->second);
  }
  // Accepts int and integer-like objects such as numpy integers, and refuses floats.
  const PyRef index = PyRef::steal(PyNumber_Index(item));
  if (!index) {
    // Only a TypeError is reworded. Any other exception, such as one raised inside the object's
    // own __index__, reaches the caller unchanged.
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw PythonErrorAlreadySet{};
    PyErr_Clear();
    raise(PyExc_TypeError, where + ": expected a taxon name (str) or id (int), got " + type_name_of(item));
  }
  // An int too large for long long sets overflow and returns -1 without an exception, so -1 alone
  // proves nothing.
  int overflow = 0;
  const long long id = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
  if (id == -1 && PyErr_Occurred()) throw PythonErrorAlreadySet{};
  if (overflow != 0 || id < 0 || static_cast<unsigned long long>(id) >= taxa.len()) {
    // After an overflow id holds -1 and not the caller's number, so this message leaves the number
    // out.
    if (overflow != 0) raise_usage_error(where + ": taxon id out of range");
    raise_usage_error(where + ": " + out_of_range(id, taxa));
  }
  return static_cast<std::uint32_t>(id);
}

// Refuses a row that names a taxon twice.
void check_distinct(const std::uint32_t* row, std::size_t members, const sylvex::TaxonSet& taxa,
                    const std::string& where) {
  // Compares every pair, at most 6 for a quartet and 10 for a quintet. The comparison is on ids,
  // so a taxon given once by name and once by id counts as a repeat.
  for (std::size_t i = 0; i < members; ++i) {
    for (std::size_t j = i + 1; j < members; ++j) {
      if (row[i] == row[j]) {
        raise_usage_error(where + ": taxon " + quoted_name(taxa, row[i]) + " appears twice; a " +
                          (members == 4 ? "quartet needs four" : "quintet needs five") + " different taxa");
      }
    }
  }
}

// ---- Arrays read in place ------------------------------------------------------

// The layout of an array of subsets, checked to be 2-D with `members`
// columns of integers.
ArrayLayout subset_layout(PyObject* array, std::size_t members) {
  // The number of dimensions is settled first, because the layout read below describes only rows
  // and columns.
  const PyRef dimensions = PyRef::steal_or_throw(PyObject_GetAttrString(array, "ndim"));
  const long ndim = PyLong_AsLong(dimensions.get());
  if (ndim == -1 && PyErr_Occurred()) throw PythonErrorAlreadySet{};
  if (ndim != 2) {
    const PyRef shape = PyRef::steal_or_throw(PyObject_GetAttrString(array, "shape"));
    const PyRef shown = PyRef::steal_or_throw(PyObject_Str(shape.get()));
    const PyRef shown_text = PyRef::steal_or_throw(PyUnicode_AsUTF8String(shown.get()));
    raise_usage_error("subsets must have shape (rows, " + std::to_string(members) + "), got shape " +
                      PyBytes_AsString(shown_text.get()));
  }
  const ArrayLayout layout = array_layout(array, "subsets");
  if (layout.columns != static_cast<Py_ssize_t>(members)) {
    raise_usage_error("subsets must have shape (rows, " + std::to_string(members) + "), got shape " +
                      layout.shown_shape());
  }
  // Booleans and floats have other kind letters and are refused. The size limit also matters to
  // element_at, which copies one element into an 8-byte buffer.
  const bool integer = (layout.kind == 'i' || layout.kind == 'u') &&
                       (layout.size == 1 || layout.size == 2 || layout.size == 4 || layout.size == 8);
  if (!integer) {
    // Showing the dtype is a best effort: each step passes an empty reference on, leftover errors
    // are cleared, and the type code is the fallback.
    PyRef dtype = PyRef::steal(PyObject_GetAttrString(array, "dtype"));
    PyRef shown = PyRef::steal(dtype ? PyObject_Str(dtype.get()) : nullptr);
    PyRef shown_text = PyRef::steal(shown ? PyUnicode_AsUTF8String(shown.get()) : nullptr);
    PyErr_Clear();
    raise(PyExc_TypeError, "subsets: an array of subsets must hold integer taxon ids, got dtype " +
                               (shown_text ? std::string(PyBytes_AsString(shown_text.get())) : layout.type_code));
  }
  return layout;
}

// The element at (row, column) as a signed value; an unsigned 64-bit value
// beyond the signed range reads as -1, which no check lets through.
long long element_at(const ArrayLayout& layout, Py_ssize_t row, Py_ssize_t column) {
  // The strides are added to a char pointer, so they count bytes, and sliced, transposed or
  // reversed arrays are read correctly without a copy. The element is then copied out with memcpy
  // because its address need not be aligned.
  const char* at = layout.data + row * layout.row_stride + column * layout.column_stride;
  unsigned char bytes[8];
  std::memcpy(bytes, at, layout.size);
  if (layout.swapped) {
    // Reverses the bytes: a 4-byte element swaps positions 0 with 3 and 1 with 2, and a 1-byte
    // element is left alone.
    for (std::size_t i = 0; i < layout.size / 2; ++i) std::swap(bytes[i], bytes[layout.size - 1 - i]);
  }
  switch (layout.size) {
    case 1: {
      std::uint8_t v;
      std::memcpy(&v, bytes, 1);
      // The same byte 0xFF gives -1 for a signed array and 255 for an unsigned one.
      return layout.kind == 'i' ? static_cast<std::int8_t>(v) : v;
    }
    case 2: {
      std::uint16_t v;
      std::memcpy(&v, bytes, 2);
      return layout.kind == 'i' ? static_cast<std::int16_t>(v) : v;
    }
    case 4: {
      std::uint32_t v;
      std::memcpy(&v, bytes, 4);
      // The cast to long long is needed here. Without it both branches would take the common type
      // uint32_t, and a signed -1 would come out as 4294967295. The narrower cases have no such
      // problem, since both of their branches promote to int.
      return layout.kind == 'i' ? static_cast<long long>(static_cast<std::int32_t>(v)) : v;
    }
    default: {
      std::uint64_t v;
      std::memcpy(&v, bytes, 8);
      if (layout.kind == 'u' && v > static_cast<std::uint64_t>(std::numeric_limits<long long>::max())) return -1;
      return static_cast<long long>(v);
    }
  }
}

std::vector<std::uint32_t> convert_array(PyObject* array, std::size_t members, const sylvex::TaxonSet& taxa,
                                         const RowCountHook& rows_known) {
  const ArrayLayout layout = subset_layout(array, members);
  const auto rows = static_cast<std::size_t>(layout.rows);
  // The hook hears the row count before any id is read or memory is reserved, so it is also called
  // for arrays that are refused further down.
  if (rows_known) rows_known(rows);
  // A stride of 0 repeats a row without memory of its own, so the row count
  // alone bounds the ids.
  if (rows > static_cast<std::size_t>(std::numeric_limits<Py_ssize_t>::max()) / (members * sizeof(std::uint32_t))) {
    // A quartet row takes 16 bytes, so with a 64-bit Py_ssize_t the limit is about 5.8e17 rows.
    // Stopping here also keeps rows * members below from wrapping.
    PyErr_NoMemory();
    throw PythonErrorAlreadySet{};
  }
  std::vector<std::uint32_t> ids(rows * members);
  for (Py_ssize_t r = 0; r < layout.rows; ++r) {
    for (Py_ssize_t c = 0; c < layout.columns; ++c) {
      const long long id = element_at(layout, r, c);
      if (id < 0 || static_cast<unsigned long long>(id) >= taxa.len()) {
        // In an unsigned array a negative id can only be element_at's mark for a value too large,
        // so no number is shown. In a signed array it is the caller's own value and is printed.
        raise_usage_error(
            "subsets[" + std::to_string(r) + ", " + std::to_string(c) +
            "]: " + (id < 0 && layout.kind == 'u' ? std::string("taxon id out of range") : out_of_range(id, taxa)));
      }
      ids[static_cast<std::size_t>(r) * members + static_cast<std::size_t>(c)] = static_cast<std::uint32_t>(id);
    }
    // Runs as soon as a row is complete, so the first bad row is reported whichever rule it
    // breaks.
    check_distinct(ids.data() + static_cast<std::size_t>(r) * members, members, taxa,
                   "subsets[" + std::to_string(r) + "]");
  }
  return ids;
}

// ---- Sequences of rows -------------------------------------------------------

template <class Visit>
void for_each_item(PyObject* iterable, Visit&& visit) {
  // Calls visit with each item and its index from 0. The item is owned only for the length of that
  // call, so visit must not keep the bare pointer.
  const PyRef iterator = PyRef::steal_or_throw(PyObject_GetIter(iterable));
  for (std::size_t i = 0;; ++i) {
    const PyRef item = PyRef::steal(PyIter_Next(iterator.get()));
    if (!item) {
      // A null item means either the end or a failure of the iterator; only a pending exception
      // tells which.
      if (PyErr_Occurred()) throw PythonErrorAlreadySet{};
      return;
    }
    visit(item.get(), i);
  }
}

// Text is iterable too, so without this test the string "abcd" would pass as a row of four
// one-letter names.
bool is_text(PyObject* object) { return PyUnicode_Check(object) || PyBytes_Check(object); }

std::vector<std::uint32_t> convert_rows(PyObject* subsets, std::size_t members, const sylvex::TaxonSet& taxa) {
  const std::string expected = std::to_string(members) + " taxon names or ids";
  // This iterator only shows that the argument can be iterated; for_each_item asks for its own.
  // Nothing is consumed, so a generator still delivers its first row.
  PyRef iterator = PyRef::steal(is_text(subsets) ? nullptr : PyObject_GetIter(subsets));
  if (!iterator) {
    PyErr_Clear();
    raise(PyExc_TypeError, "subsets must be a sequence of rows of " + expected +
                               ", or a 2-D integer array of taxon ids, got " + type_name_of(subsets));
  }
  std::vector<std::uint32_t> ids;
  for_each_item(subsets, [&](PyObject* row, std::size_t r) {
    const std::string where = "subsets[" + std::to_string(r) + "]";
    PyRef row_iterator = PyRef::steal(is_text(row) ? nullptr : PyObject_GetIter(row));
    if (!row_iterator) {
      PyErr_Clear();
      raise(PyExc_TypeError, where + ": expected a row of " + expected + ", got " + type_name_of(row));
    }
    // Kept as an index rather than a pointer, because push_back may move the vector's storage.
    const std::size_t first = ids.size();
    std::size_t count = 0;
    for_each_item(row, [&](PyObject* item, std::size_t k) {
      // Every item is counted but only the first members are converted. A quartet row of six
      // therefore reports "got 6", and its last two items are not looked up.
      if (count++ < members) ids.push_back(convert_taxon(item, taxa, where + "[" + std::to_string(k) + "]"));
    });
    if (count != members) {
      raise_usage_error(where + ": expected " + std::to_string(members) + " taxa, got " + std::to_string(count));
    }
    // The count check above guarantees that exactly members ids follow first.
    check_distinct(ids.data() + first, members, taxa, where);
  });
  return ids;
}

// numpy.asarray(subsets), its ValueError or TypeError prefixed with the
// argument's name; a size beyond numpy's range (OverflowError) is a ValueError.
PyRef as_array(PyObject* numpy, PyObject* subsets) {
  PyRef array = PyRef::steal(PyObject_CallMethod(numpy, "asarray", "O", subsets));
  if (array) return array;
  // Taken before the fetch below, which clears the pending exception.
  const bool overflow = PyErr_ExceptionMatches(PyExc_OverflowError) != 0;
  if (!overflow && !PyErr_ExceptionMatches(PyExc_ValueError) && !PyErr_ExceptionMatches(PyExc_TypeError)) {
    throw PythonErrorAlreadySet{};
  }
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  // Fetching hands over the three references, and the PyRefs that follow release them on every
  // path. type is still used as a bare pointer afterwards, which owned_type keeps valid.
  PyErr_Fetch(&type, &value, &traceback);
  const PyRef owned_type = PyRef::steal(type);
  const PyRef owned_value = PyRef::steal(value);
  const PyRef owned_traceback = PyRef::steal(traceback);
  const PyRef shown = PyRef::steal(value != nullptr ? PyObject_Str(value) : nullptr);
  if (!shown) throw PythonErrorAlreadySet{};
  PyErr_Format(overflow ? PyExc_ValueError : type, "subsets: %U", shown.get());
  throw PythonErrorAlreadySet{};
}

}  // namespace

std::vector<std::uint32_t> convert_subsets(PyObject* subsets, std::size_t members, const sylvex::TaxonSet& taxa,
                                           const RowCountHook& rows_known) {
  // Here the row count is known only after all rows are converted, so the hook is not called when
  // a row is refused. The division is exact because convert_rows adds members ids for each row.
  const auto rows_of_sequence = [&] {
    std::vector<std::uint32_t> ids = convert_rows(subsets, members, taxa);
    if (rows_known) rows_known(ids.size() / members);
    return ids;
  };
  // Lists and tuples are settled before any attribute lookup or import, so plain Python rows do
  // not need numpy.
  if (PyList_Check(subsets) || PyTuple_Check(subsets)) return rows_of_sequence();
  // Real arrays are recognised first because they carry __array_interface__ themselves and would
  // otherwise be refused below.
  const bool numpy_array = is_numpy_array(subsets);
  const bool described_by_address =
      PyObject_HasAttrString(subsets, "__array_interface__") || PyObject_HasAttrString(subsets, "__array_struct__");
  if (!numpy_array && described_by_address) {
    // numpy would take such an object's word for where its memory is.
    raise(PyExc_TypeError, "subsets: an array-like known only by the address of its memory (" + type_name_of(subsets) +
                               ") is not read; pass a numpy array or a sequence of rows");
  }
  // Other iterables, such as generators, are read as rows too. An object that cannot be iterated
  // gets its TypeError from convert_rows.
  if (!numpy_array && !PyObject_HasAttrString(subsets, "__array__")) return rows_of_sequence();
  // An array-like such as a DataFrame becomes an array through its own
  // __array__.
  const PyRef numpy = PyRef::steal_or_throw(PyImport_ImportModule("numpy"));
  // A numpy array is used as it is, without a conversion.
  const PyRef array = numpy_array ? PyRef::borrow(subsets) : as_array(numpy.get(), subsets);
  // Names (str or object) are read as rows, like a sequence of rows.
  const PyRef dtype = PyRef::steal_or_throw(PyObject_GetAttrString(array.get(), "dtype"));
  const PyRef kind_text = PyRef::steal_or_throw(PyObject_GetAttrString(dtype.get(), "kind"));
  const PyRef kind_bytes = PyRef::steal_or_throw(PyUnicode_AsUTF8String(kind_text.get()));
  const char kind = PyBytes_AsString(kind_bytes.get())[0];
  if (kind == 'O' || kind == 'U') {
    const PyRef dimensions = PyRef::steal_or_throw(PyObject_GetAttrString(array.get(), "ndim"));
    // Arrays of names with another number of dimensions fall through to convert_array, which
    // refuses them with a message that shows their shape.
    if (PyLong_AsLong(dimensions.get()) == 2) {
      std::vector<std::uint32_t> ids = convert_rows(array.get(), members, taxa);
      if (rows_known) rows_known(ids.size() / members);
      return ids;
    }
  }
  return convert_array(array.get(), members, taxa, rows_known);
}

// Returns the ids in the order given, or all of them in ascending order when taxa is missing or
// None. An empty sequence gives an empty result, not all taxa.
std::vector<std::uint32_t> convert_table_taxa(PyObject* taxa, const sylvex::TaxonSet& known) {
  std::vector<std::uint32_t> ids;
  if (taxa == nullptr || taxa == Py_None) {
    for (std::size_t id = 0; id < known.len(); ++id) ids.push_back(static_cast<std::uint32_t>(id));
    return ids;
  }
  PyRef iterator = PyRef::steal(is_text(taxa) ? nullptr : PyObject_GetIter(taxa));
  if (!iterator) {
    PyErr_Clear();
    raise(PyExc_TypeError, "taxa must be a sequence of taxon names or ids, or None, got " + type_name_of(taxa));
  }
  // Holds for each taxon the position where it was first listed, with the largest size_t for not
  // yet. A repeat is found without a search, and its message can name both places: for ["a", "b",
  // "a"] they are taxa[2] and taxa[0].
  std::vector<std::size_t> listed_at(known.len(), std::numeric_limits<std::size_t>::max());
  for_each_item(taxa, [&](PyObject* item, std::size_t i) {
    const std::string where = "taxa[" + std::to_string(i) + "]";
    const std::uint32_t id = convert_taxon(item, known, where);
    if (listed_at[id] != std::numeric_limits<std::size_t>::max()) {
      raise_usage_error(where + ": taxon " + quoted_name(known, id) + " is listed twice (also as taxa[" +
                        std::to_string(listed_at[id]) + "])");
    }
    listed_at[id] = i;
    ids.push_back(id);
  });
  return ids;
}

// Only a missing argument gives the default of 1; None is refused by the conversion to an index.
unsigned convert_thread_count(PyObject* threads) {
  if (threads == nullptr) return 1;
  const PyRef index = PyRef::steal_or_throw(PyNumber_Index(threads));
  int overflow = 0;
  const long long count = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
  if (count == -1 && PyErr_Occurred()) throw PythonErrorAlreadySet{};
  if (overflow < 0 || (overflow == 0 && count < 0)) {
    // The text comes from the int object itself, since count holds only -1 when the number is
    // below the range of long long.
    const PyRef shown = PyRef::steal_or_throw(PyObject_Str(index.get()));
    const PyRef shown_text = PyRef::steal_or_throw(PyUnicode_AsUTF8String(shown.get()));
    raise_usage_error("threads must be 0 (every usable core) or a positive number of threads, got " +
                      std::string(PyBytes_AsString(shown_text.get())));
  }
  // More threads than cores are cut to the cores where they are started.
  constexpr long long most = 1 << 16;
  // The cut to 65536 also makes the value fit unsigned: 100000 becomes 65536, as does a number too
  // big for long long, while 0 stays 0.
  return static_cast<unsigned>(overflow > 0 || count > most ? most : count);
}

std::optional<std::uint64_t> convert_rank(PyObject* rank, const char* parameter, bool none_allowed) {
  // When none_allowed is false, None goes on to PyNumber_Index and fails there with TypeError.
  if (rank == nullptr || (none_allowed && rank == Py_None)) return std::nullopt;
  const PyRef index = PyRef::steal_or_throw(PyNumber_Index(rank));
  // Overflow upwards is not an error: 2**63 and everything above it become the largest uint64_t,
  // while a negative number of any size is refused.
  int overflow = 0;
  const long long value = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
  if (value == -1 && PyErr_Occurred()) throw PythonErrorAlreadySet{};
  if (overflow < 0 || (overflow == 0 && value < 0)) {
    raise_usage_error(std::string(parameter) + " must be 0 or more, got " +
                      (overflow < 0 ? std::string("a huge negative number") : std::to_string(value)));
  }
  // Ranks past the end are cut to the end, as slices are.
  return overflow > 0 ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(value);
}

}  // namespace torvane::exposure
