#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "lca/column_major_array.hpp"
#include "sylvex/internal_error.hpp"
#include "sylvex/taxon_set.hpp"
#include "sylvex/tree.hpp"

namespace torvane {

// An index of one step of a tree's Euler tour. 0 is always the root's first
// visit, so a taxon's position of 0 means the taxon is absent.
using TourPosition = std::uint32_t;
inline constexpr TourPosition absent_position = 0;

struct LcaResult {
  TourPosition position;
  std::uint32_t depth;
};

// Quartet code: 0 = ab|cd, 1 = ac|bd, 2 = ad|bc over argument slots.
// Quintet code: 0 to 14, see topology_codes.hpp.
using TopologyCode = std::uint8_t;

// The LCA index of one tree: an Euler tour with depths and root distances and
// a sparse table of range minima over the depths, so that the LCA of any two
// tour positions costs two table reads.
struct TreeLCA {
  std::vector<std::uint32_t> taxon_position;  // per taxon id; 0 = absent
  std::vector<std::uint32_t> euler_tour;      // node id per tour position
  std::vector<double> root_distance;          // per tour position
  std::vector<std::uint32_t> depth;           // edges from the root, per tour position
  ColumnMajorArray<std::uint32_t> sparse_table;  // [level][column], stored by column

  // The number of table columns, 2 × num_nodes(); queries take positions below it.
  std::size_t column_count() const noexcept { return sparse_table.columns(); }

  // A position of minimum depth among lo..hi; on equal depths the left window wins.
  TourPosition range_min(TourPosition lo, TourPosition hi) const;

  // A tour position of the LCA of the nodes visited at a and b, and its depth.
  LcaResult query_lca(TourPosition a, TourPosition b) const;

  // Query without bounds checks, for callers that have checked that both
  // positions are below column_count(). Inline: classifiers and tallies make
  // several of these per tree.
  LcaResult query_lca_unchecked(TourPosition a, TourPosition b) const noexcept {
    return query_lca_ordered_unchecked(a < b ? a : b, a < b ? b : a);
  }

  // The same for callers that also know lo <= hi.
  LcaResult query_lca_ordered_unchecked(TourPosition lo, TourPosition hi) const noexcept {
    // The span is at least 1; or-ing in the low bit keeps its width and spares
    // the bit scan its zero case.
    const auto level = static_cast<std::size_t>(31 - std::countl_zero((hi - lo + 1) | 1u));
    const std::uint32_t left = sparse_table.unchecked(level, lo);
    const std::uint32_t right = sparse_table.unchecked(level, hi - (std::uint32_t{1} << level) + 1);
    const std::uint32_t left_depth = depth[left];
    const std::uint32_t right_depth = depth[right];
    // On equal depths the left window's candidate wins. Which side wins is
    // data, not a pattern, so select without a branch.
    const bool right_wins = left_depth > right_depth;
    return LcaResult{right_wins ? right : left, right_wins ? right_depth : left_depth};
  }

  // Fails with an internal error unless every position is below column_count().
  void check_positions(std::initializer_list<TourPosition> positions) const {
    const std::size_t columns = column_count();
    for (const TourPosition p : positions) sylvex::check_index(p, columns);
  }
};

// Builds the index of one tree; `taxa` sizes the per-taxon table.
TreeLCA construct_lca(const sylvex::TaxonSet& taxa, const sylvex::Tree& tree);

// Walks the subtree of `node` in Euler-tour order, filling the tour arrays of
// `index` from `next_position` on. Iterative: a caterpillar of a million
// leaves walks without touching the C++ stack.
void euler_dfs(const sylvex::Tree& tree, std::uint32_t node, std::uint32_t node_depth,
               double node_distance, TreeLCA& index, TourPosition& next_position);

}  // namespace torvane
