#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

#include "lca/column_major_array.hpp"
#include "sylvex/block_arena.hpp"
#include "sylvex/internal_error.hpp"
#include "sylvex/packed_array.hpp"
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
// tour positions costs two table reads. The arrays live in arena blocks that
// `storage` keeps alive.
struct TreeLCA {
  sylvex::PackedArray<std::uint32_t> taxon_position;  // per taxon id; 0 = absent
  sylvex::PackedArray<std::uint32_t> euler_tour;      // node id per tour position
  sylvex::PackedArray<double> root_distance;          // per tour position
  sylvex::PackedArray<std::uint32_t> depth;           // edges from the root, per tour position
  ColumnMajorArray<std::uint32_t> sparse_table;       // [level][column], stored by column
  sylvex::SharedBlocks storage;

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

// The first visit of a node that holds a taxon.
struct TaxonVisit {
  std::uint32_t taxon;
  TourPosition position;
};

// Builds the indexes of many trees into one arena, reusing its working
// arrays. The per-taxon tables come last (attach_taxon_positions), once the
// number of taxa is known: a loader that indexes each tree as it is parsed
// learns it only at the end of the file.
class LcaBuilder {
 public:
  // The index of `tree` without its taxon_position table; appends the
  // tree's taxon visits, in tour order, to `visits`. The tour's arrays have
  // 2 × node_count() entries, those past its last visit 0; the table has
  // 2 × num_nodes() columns.
  TreeLCA build(const sylvex::Tree& tree, sylvex::BlockArena& arena, std::vector<TaxonVisit>& visits);

 private:
  struct Frame {
    std::uint32_t node;
    double distance;
  };
  std::vector<Frame> stack_;
  std::vector<std::int32_t> keys_;
  std::vector<std::uint64_t> wide_keys_;
};

// Gives index k the positions of its visits, visits[visit_ends[k - 1] ..
// visit_ends[k]), in a table of `taxon_count` entries; a later visit of a
// taxon overwrites an earlier one. One arena allocation holds every table.
void attach_taxon_positions(std::span<TreeLCA> lcas, std::span<const TaxonVisit> visits,
                            std::span<const std::size_t> visit_ends, std::size_t taxon_count,
                            sylvex::BlockArena& arena);

}  // namespace torvane
