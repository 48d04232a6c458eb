#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <optional>

#include "exposure/shared/native_array.hpp"
#include "exposure/shared/py_ref.hpp"

namespace torvane::exposure {

// The rows of a table of every k-subset of `taxa` taxa that start and stop
// choose, clamped to the table, and the arrays they are written to: counts,
// or the weighted sums of a weighted table.
template <class Count>
struct TableSlice {
  std::uint64_t first;
  NativeRows<std::int32_t> members;
  NativeRows<Count> counts;
};

// Raises ValueError for a table of more than 2**63 rows and MemoryError when
// the arrays cannot be had, before any counting. `columns` is the width of a
// count row, 0 for the tallies' quartet_columns or quintet_columns.
template <class Count = std::int64_t>
TableSlice<Count> allocate_table_slice(std::size_t taxa, std::size_t k, std::uint64_t start,
                                       std::optional<std::uint64_t> stop, std::size_t columns = 0);

// (members, counts) as a tuple of two new numpy arrays over the slice's
// buffers, which they own from then on.
template <class Count>
PyRef release_table_slice(TableSlice<Count>& slice, PyObject* numpy);

extern template TableSlice<std::int64_t> allocate_table_slice(std::size_t, std::size_t, std::uint64_t,
                                                              std::optional<std::uint64_t>, std::size_t);
extern template TableSlice<double> allocate_table_slice(std::size_t, std::size_t, std::uint64_t,
                                                        std::optional<std::uint64_t>, std::size_t);
extern template PyRef release_table_slice(TableSlice<std::int64_t>&, PyObject*);
extern template PyRef release_table_slice(TableSlice<double>&, PyObject*);

}  // namespace torvane::exposure
