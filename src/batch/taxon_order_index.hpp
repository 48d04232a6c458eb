#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "batch/batch_kernels.hpp"
#include "lca/tree_collection_with_lca.hpp"

namespace torvane {

// For a block of trees and a chosen list of taxa, each tree's chosen taxa in
// tour order (their ranks) and a sparse table of range minima over the
// depths of the LCAs of rank neighbours: the LCA depth of any two chosen
// taxa in two reads of a table a small fraction of the tree's own index, so
// that many subsets classified tree by tree find it in cache.
struct TaxonOrderIndex {
  static constexpr std::uint32_t absent = 0xFFFFFFFF;

  std::size_t taxon_count = 0;  // m: chosen taxa, by local index
  std::size_t first_tree = 0;
  std::size_t tree_count = 0;
  std::vector<std::uint32_t> rank;   // tree-major, m per tree: tour rank among the present chosen, or absent
  std::vector<std::size_t> table;    // per tree: where its table starts in `cells`
  std::vector<std::uint32_t> width;  // per tree: neighbour pairs, the length of each table level
  std::vector<std::uint32_t> cells;  // per tree, level by level: minima over 2^level neighbour depths

  TaxonOrderTree tree(std::size_t t) const noexcept {
    return TaxonOrderTree{rank.data() + t * taxon_count, cells.data() + table[t], width[t]};
  }
};

// Builds the index of `taxa` (collection ids, distinct) for the trees
// first_tree .. first_tree + tree_count - 1.
TaxonOrderIndex build_taxon_order_index(const TreeCollectionWithLCA& collection, std::span<const std::uint32_t> taxa,
                                        std::size_t first_tree, std::size_t tree_count);

}  // namespace torvane
