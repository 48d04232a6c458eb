#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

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

  // One tree's part, for loops that hold it in registers while they work.
  struct Tree {
    const std::uint32_t* rank;
    const std::uint32_t* cells;
    std::uint32_t width;

    // LCA depth of the chosen taxa of ranks lo < hi.
    std::uint32_t depth_between(std::uint32_t lo, std::uint32_t hi) const noexcept {
      // floor(log2(hi - lo)); the or-ed bit spares the bit scan its zero case.
      const auto level = static_cast<std::uint32_t>(31 - std::countl_zero((hi - lo) | 1u));
      const std::uint32_t* row = cells + std::size_t{level} * width;
      const std::uint32_t left = row[lo];
      const std::uint32_t right = row[hi - (std::uint32_t{1} << level)];
      return left < right ? left : right;
    }
  };

  Tree tree(std::size_t t) const noexcept {
    return Tree{rank.data() + t * taxon_count, cells.data() + table[t], width[t]};
  }
};

// Builds the index of `taxa` (collection ids, distinct) for the trees
// first_tree .. first_tree + tree_count - 1.
TaxonOrderIndex build_taxon_order_index(const TreeCollectionWithLCA& collection, std::span<const std::uint32_t> taxa,
                                        std::size_t first_tree, std::size_t tree_count);

}  // namespace torvane
