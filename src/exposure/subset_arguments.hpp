#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "sylvex/taxon_set.hpp"

namespace torvane::exposure {

// The `subsets` argument of the batch methods as rows of `members` distinct
// taxon ids: either a sequence of rows, each a sequence of `members` taxon
// names (str) or ids (int), or a 2-D integer array of ids (anything with a
// numpy __array_interface__, read in place with its own strides and dtype).
// Raises TypeError or ValueError naming the offending row and value, in
// Python's subsets[i] or subsets[i, j] notation.
std::vector<std::uint32_t> convert_subsets(PyObject* subsets, std::size_t members, const sylvex::TaxonSet& taxa);

// The `taxa` argument of the table methods: a sequence of distinct taxon
// names or ids, or None for every taxon of the collection in id order.
std::vector<std::uint32_t> convert_table_taxa(PyObject* taxa, const sylvex::TaxonSet& known);

// A `threads` argument: 0 for every usable core, else that many threads.
unsigned convert_thread_count(PyObject* threads);

// A rank argument (`start`, `stop`): a non-negative int; None when allowed
// gives nothing.
std::optional<std::uint64_t> convert_rank(PyObject* rank, const char* parameter, bool none_allowed);

}  // namespace torvane::exposure
