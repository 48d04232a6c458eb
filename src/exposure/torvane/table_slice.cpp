/*
 * Sizes and allocates the output for one slice of a k-subset table, then hands the filled buffers
 * to Python. A caller allocates first, writes the rows from rank `first` on, and releases both
 * arrays together as one tuple. Both templates are compiled here for 64-bit integer counts and for
 * double sums.
 */
#include "exposure/torvane/table_slice.hpp"

#include <algorithm>
#include <string>

#include "batch/batch_kernels.hpp"
#include "batch/subset_ranks.hpp"
#include "exposure/shared/error_boundary.hpp"

namespace torvane::exposure {

template <class Count>
TableSlice<Count> allocate_table_slice(std::size_t taxa, std::size_t k, std::uint64_t start,
                                       std::optional<std::uint64_t> stop, std::size_t columns) {
  const std::optional<std::uint64_t> total = subset_count(taxa, k);
  if (!total) {
    raise_usage_error(std::string("a table of every ") + (k == 4 ? "quartet" : "quintet") + " of " +
                      std::to_string(taxa) + " taxa has more than 2**63 rows");
  }
  // With a total of 5, start 3 and stop 10 give first 3, last 5 and two rows; start 7 gives first
  // 5 and no rows.
  const std::uint64_t first = std::min(start, *total);
  const std::uint64_t last = std::min(stop.value_or(*total), *total);
  // The comparison keeps a stop below start, such as 4 and 2, from wrapping the unsigned
  // difference; it yields an empty slice instead.
  const auto rows = static_cast<std::size_t>(last > first ? last - first : 0);
  if (columns == 0) columns = k == 4 ? quartet_columns : quintet_columns;
  return TableSlice<Count>{first, NativeRows<std::int32_t>(rows, k), NativeRows<Count>(rows, columns)};
}

template <class Count>
PyRef release_table_slice(TableSlice<Count>& slice, PyObject* numpy) {
  PyRef member_array = slice.members.release_as_array(numpy);
  PyRef count_array = slice.counts.release_as_array(numpy);
  PyRef pair = PyRef::steal_or_throw(PyTuple_New(2));
  // PyTuple_SetItem takes the item over, even when it fails.
  throw_if_failed(PyTuple_SetItem(pair.get(), 0, member_array.release()));
  throw_if_failed(PyTuple_SetItem(pair.get(), 1, count_array.release()));
  return pair;
}

// Another Count type needs its instantiations here and the matching extern declarations in the
// header.
template TableSlice<std::int64_t> allocate_table_slice(std::size_t, std::size_t, std::uint64_t,
                                                       std::optional<std::uint64_t>, std::size_t);
template TableSlice<double> allocate_table_slice(std::size_t, std::size_t, std::uint64_t, std::optional<std::uint64_t>,
                                                 std::size_t);
template PyRef release_table_slice(TableSlice<std::int64_t>&, PyObject*);
template PyRef release_table_slice(TableSlice<double>&, PyObject*);

}  // namespace torvane::exposure
