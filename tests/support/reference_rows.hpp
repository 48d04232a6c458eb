#pragma once

// The row a batch tally must give for one subset, built from the
// single-subset queries: the single-subset tally in the code columns, then
// the trees that hold the taxa unresolved, then the trees that lack one.
// Shared by the unit tests and the fuzz target of the batch tallies.

#include <cstddef>
#include <cstdint>
#include <numeric>
#include <vector>

#include "lca/tree_collection_with_lca.hpp"
#include "queries/collection_queries.hpp"

namespace torvane_testing {

template <std::size_t K>
std::vector<std::int64_t> reference_row(const torvane::TreeCollectionWithLCA& collection, const std::uint32_t* subset) {
  torvane::TaxonIds<K> ids;
  for (std::size_t k = 0; k < K; ++k) ids[k] = subset[k];
  std::vector<std::int64_t> row;
  if constexpr (K == 4) {
    for (const std::size_t count : torvane::tally_single_quartet(collection, ids))
      row.push_back(static_cast<std::int64_t>(count));
  } else {
    for (const std::size_t count : torvane::tally_single_quintet(collection, ids))
      row.push_back(static_cast<std::int64_t>(count));
  }
  std::int64_t lacking = 0;
  for (const auto& index : collection.lcas) lacking += torvane::retrieve_tour_positions(index, ids) ? 0 : 1;
  const std::int64_t resolved = std::accumulate(row.begin(), row.end(), std::int64_t{0});
  row.push_back(static_cast<std::int64_t>(collection.tree_count()) - lacking - resolved);
  row.push_back(lacking);
  return row;
}

// The reference rows of `subsets.size() / K` subsets, one after another.
template <std::size_t K>
std::vector<std::int64_t> reference_rows(const torvane::TreeCollectionWithLCA& collection,
                                         const std::vector<std::uint32_t>& subsets) {
  std::vector<std::int64_t> rows;
  for (std::size_t s = 0; s < subsets.size() / K; ++s) {
    const std::vector<std::int64_t> row = reference_row<K>(collection, subsets.data() + s * K);
    rows.insert(rows.end(), row.begin(), row.end());
  }
  return rows;
}

}  // namespace torvane_testing
