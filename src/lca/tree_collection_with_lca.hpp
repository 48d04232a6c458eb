#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "lca/tour_neighbours.hpp"
#include "lca/tree_lca.hpp"
#include "sylvex/stored_trees.hpp"
#include "sylvex/tree_collection.hpp"

namespace torvane {

// Path lengths between five slots, in the pair order (0,1), (0,2), (0,3),
// (0,4), (1,2), (1,3), (1,4), (2,3), (2,4), (3,4).
using PairDistances = std::array<double, 10>;

// The path lengths between five present positions (not 0) of one tree, in
// argument order, from their tour order as tour_neighbours gives it, for a
// caller that classifies from the same order.
PairDistances branch_length_distances_in_order(const TreeLCA& index, const std::array<TourPosition, 5>& positions,
                                               const TourNeighbours<5>& order);

// The branch-length companion of one tree's index. It holds nothing itself:
// the query reads the tree's TreeLCA.
struct TreeLCAExtras {
  // Sum of branch lengths on the path between each pair of the five leaves.
  // Positions must be present (not 0); a position given twice gives 0.0.
  PairDistances retrieve_branch_length_distances(const TreeLCA& index, TourPosition p0, TourPosition p1,
                                                 TourPosition p2, TourPosition p3, TourPosition p4) const;
};

// A loaded tree file with one LCA index per tree. Built once and never
// changed; every query of the module reads it. The queries read the
// indexes; the trees' own arrays, which only a few per-tree questions and
// the pickled state need, are kept in their stored form (a few bytes a
// node instead of 28) and rebuilt when asked for.
struct TreeCollectionWithLCA {
  sylvex::TaxonSet taxa;
  // Every tree, or none for a block that a streamed table counts over and
  // then drops (load_indexed_block), which reads only the indexes.
  sylvex::StoredTrees stored_trees;
  std::vector<TreeLCA> lcas;
  std::vector<TreeLCAExtras> extras;

  static TreeCollectionWithLCA from_tree_collection(sylvex::TreeCollection collection);

  std::size_t tree_count() const noexcept { return lcas.size(); }
  const sylvex::TaxonSet& taxon_set() const noexcept { return taxa; }
  // Tree `t` rebuilt, its arrays in an allocation of its own; an internal
  // error past the stored trees.
  sylvex::Tree tree(std::size_t t) const;
  // Every tree rebuilt, for the calls that walk the trees themselves.
  std::vector<sylvex::Tree> unpacked_trees() const { return sylvex::unpack_trees(stored_trees); }
  // The names and every tree rebuilt, as the parser gives a collection.
  sylvex::TreeCollection unpacked_collection() const { return {taxa, unpacked_trees()}; }
};

}  // namespace torvane
