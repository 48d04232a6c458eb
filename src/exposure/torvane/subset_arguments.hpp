#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "sylvex/taxon_set.hpp"

namespace torvane::exposure {

// Told the number of rows of `subsets` once: before they are read when the
// argument is an array (whose shape gives it), so that the caller can
// allocate its output first, else after.
using RowCountHook = std::function<void(std::size_t rows)>;

// The `subsets` argument of the batch methods as rows of `members` distinct
// taxon ids: either a sequence of rows, each a sequence of `members` taxon
// names (str) or ids (int), or a 2-D array of ids or names (a numpy array,
// read in place with its own strides and dtype, or an array-like such as a
// DataFrame, turned into one by numpy.asarray through its __array__; one
// known only by an address, through __array_interface__ or
// __array_struct__, is refused). Raises TypeError or ValueError naming the
// offending row and value, in Python's subsets[i] or subsets[i, j] notation.
std::vector<std::uint32_t> convert_subsets(PyObject* subsets, std::size_t members, const sylvex::TaxonSet& taxa,
                                           const RowCountHook& rows_known = {});

// The `taxa` argument of the table methods: a sequence of distinct taxon
// names or ids, or None for every taxon of the collection in id order.
std::vector<std::uint32_t> convert_table_taxa(PyObject* taxa, const sylvex::TaxonSet& known);

// A `threads` argument: 0 for every usable core, else that many threads.
unsigned convert_thread_count(PyObject* threads);

// A rank argument (`start`, `stop`): a non-negative int; None when allowed
// gives nothing.
std::optional<std::uint64_t> convert_rank(PyObject* rank, const char* parameter, bool none_allowed);

}  // namespace torvane::exposure
