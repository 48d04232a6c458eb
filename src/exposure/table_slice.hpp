#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <optional>

#include "exposure/native_array.hpp"
#include "exposure/py_ref.hpp"

namespace torvane::exposure {

// The rows of a table of every k-subset of `taxa` taxa that start and stop
// choose, clamped to the table, and the arrays they are written to.
struct TableSlice {
  std::uint64_t first;
  NativeRows<std::int32_t> members;
  NativeRows<std::int64_t> counts;
};

// Raises ValueError for a table of more than 2**63 rows and MemoryError when
// the arrays cannot be had, before any counting.
TableSlice allocate_table_slice(std::size_t taxa, std::size_t k, std::uint64_t start,
                                std::optional<std::uint64_t> stop);

// (members, counts) as a tuple of two new numpy arrays over the slice's
// buffers, which they own from then on.
PyRef release_table_slice(TableSlice& slice, PyObject* numpy);

}  // namespace torvane::exposure
