#include "lca/tree_collection_with_lca.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "sylvex/internal_error.hpp"

namespace torvane {

namespace {

// For each swap pattern of the five-position sort, the tour-order run
// first * 5 + last that each slot pair spans, pairs in PairDistances order.
constexpr auto pair_runs = [] {
  std::array<std::array<std::uint8_t, 10>, detail::swap_patterns<5>> table{};
  for (std::size_t swaps = 0; swaps < table.size(); ++swaps) {
    std::array<std::size_t, 5> rank{};
    for (std::size_t k = 0; k < 5; ++k) rank[slots_in_tour_order<5>[swaps][k]] = k;
    std::size_t pair = 0;
    for (std::size_t i = 0; i < 5; ++i) {
      for (std::size_t j = i + 1; j < 5; ++j) {
        table[swaps][pair++] = static_cast<std::uint8_t>(std::min(rank[i], rank[j]) * 5 + std::max(rank[i], rank[j]));
      }
    }
  }
  return table;
}();

}  // namespace

PairDistances branch_length_distances_in_order(const TreeLCA& index, const std::array<TourPosition, 5>& positions,
                                               const TourNeighbours<5>& order) {
  // lca_of_run[first * 5 + last]: a position of the LCA of tour-ordered
  // positions first..last. Every visit of a node carries the node's root
  // distance, so any position of the LCA gives the same length.
  std::array<TourPosition, 25> lca_of_run{};
  for (std::size_t first = 0; first + 1 < 5; ++first) {
    TourPosition position = order.lca[first].position;
    std::uint32_t depth = order.lca[first].depth;
    for (std::size_t last = first + 1; last < 5; ++last) {
      const LcaResult next = order.lca[last - 1];
      position = next.depth < depth ? next.position : position;
      depth = next.depth < depth ? next.depth : depth;
      lca_of_run[first * 5 + last] = position;
    }
  }
  const double* distance = index.root_distance.data();
  const std::array<std::uint8_t, 10>& runs = pair_runs[order.swaps];
  PairDistances lengths{};
  std::size_t k = 0;
  for (std::size_t i = 0; i < 5; ++i) {
    for (std::size_t j = i + 1; j < 5; ++j, ++k) {
      lengths[k] = (distance[positions[i]] + distance[positions[j]]) - 2 * distance[lca_of_run[runs[k]]];
    }
  }
  return lengths;
}

PairDistances TreeLCAExtras::retrieve_branch_length_distances(const TreeLCA& index, TourPosition p0, TourPosition p1,
                                                              TourPosition p2, TourPosition p3, TourPosition p4) const {
  const std::array<TourPosition, 5> positions = {p0, p1, p2, p3, p4};
  return branch_length_distances_in_order(index, positions, tour_neighbours<5>(index, positions));
}

TreeCollectionWithLCA TreeCollectionWithLCA::from_tree_collection(sylvex::TreeCollection collection) {
  TreeCollectionWithLCA indexed;
  sylvex::BlockArena arena;
  CollectionIndexer indexer;
  sylvex::TreeStorer storer;
  indexed.stored_trees.trees.reserve(collection.trees.size());
  for (const sylvex::Tree& tree : collection.trees) {
    indexer.add(tree, arena);
    storer.add(tree, arena, indexed.stored_trees);
  }
  indexed.lcas = indexer.finish(collection.taxon_set.len(), arena);
  arena.release_unused();
  indexed.extras.resize(collection.trees.size());
  indexed.taxa = std::move(collection.taxon_set);
  return indexed;
}

sylvex::Tree TreeCollectionWithLCA::tree(std::size_t t) const {
  sylvex::check_index(t, stored_trees.size());
  sylvex::BlockArena arena(0);
  return sylvex::unpack_tree(stored_trees.trees[t], arena);
}

}  // namespace torvane
