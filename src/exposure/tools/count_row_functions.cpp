#include "exposure/tools/count_row_functions.hpp"

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "exposure/shared/array_layout.hpp"
#include "exposure/shared/error_boundary.hpp"
#include "exposure/shared/interpreter_lock.hpp"
#include "exposure/shared/native_array.hpp"
#include "exposure/shared/py_ref.hpp"
#include "stats/distinct_rows.hpp"

namespace torvane::exposure {
namespace {

[[noreturn]] void raise_value_error(const std::string& message) { raise_usage_error(message); }

PyObject* resolved_distinct_rows(PyObject*, PyObject* args, PyObject* kwargs) noexcept {
  return guarded([&]() -> PyObject* {
    static const char* const names[] = {"counts", "columns", "omit", nullptr};
    PyObject* counts_bytes = nullptr;
    Py_ssize_t columns = 0;
    int omit = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "Snp:resolved_distinct_rows", const_cast<char**>(names),
                                     &counts_bytes, &columns, &omit)) {
      throw PythonErrorAlreadySet{};
    }
    char* data = nullptr;
    Py_ssize_t size = 0;
    throw_if_failed(PyBytes_AsStringAndSize(counts_bytes, &data, &size));
    constexpr auto cell = static_cast<Py_ssize_t>(sizeof(std::int64_t));
    if (columns < 4 || columns > PY_SSIZE_T_MAX / cell || size % (columns * cell) != 0) {
      raise_value_error("counts must hold 4 or more int64 columns a row");
    }
    const Py_ssize_t row_bytes = columns * cell;
    const auto rows = static_cast<std::size_t>(size / row_bytes);
    const PyRef numpy = import_numpy("resolved_distinct_rows");
    NativeRows<double> resolved(rows, 3);
    NativeRows<std::int64_t> inverse(rows, 1);
    std::vector<double> found;
    {
      // A bytes object never changes and the arguments keep it alive, so it
      // is read in place while the interpreter lock is released.
      ReleasedInterpreterLock unlocked;
      stats::resolved_distinct_rows(
          std::span<const std::int64_t>(reinterpret_cast<const std::int64_t*>(data), rows * columns),
          static_cast<std::size_t>(columns), omit != 0, std::span<double>(resolved.data(), resolved.size()), found,
          std::span<std::int64_t>(inverse.data(), inverse.size()));
    }
    NativeRows<double> distinct(found.size() / 3, 3);
    std::copy(found.begin(), found.end(), distinct.data());
    PyRef first = resolved.release_as_array(numpy.get());
    PyRef second = distinct.release_as_array(numpy.get());
    PyRef third = inverse.release_as_array(numpy.get());
    return PyRef::steal_or_throw(PyTuple_Pack(3, first.get(), second.get(), third.get())).release();
  });
}

PyObject* distinct_whole_rows(PyObject*, PyObject* args, PyObject* kwargs) noexcept {
  return guarded([&]() -> PyObject* {
    static const char* const names[] = {"counts", nullptr};
    PyObject* array = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:distinct_whole_rows", const_cast<char**>(names), &array)) {
      throw PythonErrorAlreadySet{};
    }
    // Read in place: a slice's counts are tens of megabytes, which a copy
    // into bytes would write (and fault in) once more.
    const ArrayLayout layout = array_layout(array, "counts");
    constexpr auto cell = static_cast<Py_ssize_t>(sizeof(std::int64_t));
    if (layout.dimensions != 2 || layout.columns < 4 || layout.kind != 'i' || layout.size != sizeof(std::int64_t) ||
        layout.swapped || layout.column_stride != cell || layout.row_stride < 4 * cell ||
        layout.row_stride % cell != 0) {
      raise_value_error(
          "counts must be an int64 array of 4 or more columns, rows in order and each row's cells "
          "adjacent, got " +
          layout.type_code + " of shape " + layout.shown_shape());
    }
    const auto rows = static_cast<std::size_t>(layout.rows);
    const auto stride = static_cast<std::size_t>(layout.row_stride / cell);
    const PyRef numpy = import_numpy("distinct_whole_rows");
    NativeRows<std::int64_t> inverse(rows, 1);
    std::vector<std::int64_t> found;
    {
      // The arguments keep the array alive; nothing of ours writes to it.
      ReleasedInterpreterLock unlocked;
      const std::span<const std::int64_t> counts(reinterpret_cast<const std::int64_t*>(layout.data),
                                                 rows == 0 ? 0 : (rows - 1) * stride + 4);
      stats::distinct_whole_rows(counts, stride, found, std::span<std::int64_t>(inverse.data(), inverse.size()));
    }
    NativeRows<std::int64_t> distinct(found.size() / 4, 4);
    std::copy(found.begin(), found.end(), distinct.data());
    PyRef first = distinct.release_as_array(numpy.get());
    PyRef second = inverse.release_as_array(numpy.get());
    return PyRef::steal_or_throw(PyTuple_Pack(2, first.get(), second.get())).release();
  });
}

PyMethodDef functions[] = {
    {"distinct_whole_rows", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(distinct_whole_rows)),
     METH_VARARGS | METH_KEYWORDS,
     "distinct_whole_rows(counts)\n--\n\n"
     "The distinct rows of a quartet table's whole counts (an int64 numpy array of 4 or more\n"
     "columns, each row's cells adjacent, read in place) by their first four columns\n"
     "(12|34, 13|24, 14|23, unresolved).\n\n"
     "Returns (distinct, inverse): int64 (m, 4) in order of first appearance; int64 (k, 1),\n"
     "each row's index in distinct. The interpreter lock is released."},
    {"resolved_distinct_rows", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(resolved_distinct_rows)),
     METH_VARARGS | METH_KEYWORDS,
     "resolved_distinct_rows(counts, columns, omit)\n--\n\n"
     "A quartet table's whole counts (bytes of int64, `columns` a row: 12|34, 13|24, 14|23,\n"
     "unresolved, then any others) made ready for the tests in one pass.\n\n"
     "Returns (resolved, distinct, inverse): float64 (k, 3), each resolved count with a third\n"
     "of the unresolved trees (none when omit); float64 (m, 3), the distinct resolved rows\n"
     "sorted largest first, in order of first appearance, of the rows with a resolved count;\n"
     "int64 (k, 1), each row's index in distinct, m for a row with no resolved count.\n"
     "The interpreter lock is released."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyMethodDef* count_row_functions() noexcept { return functions; }

}  // namespace torvane::exposure
