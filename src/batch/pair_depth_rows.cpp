#include "batch/pair_depth_rows.hpp"

#include <algorithm>

#include "sylvex/internal_error.hpp"

namespace torvane {

PairDepthRows allocate_pair_depth_rows(std::size_t taxon_count, std::size_t first_tree, std::size_t tree_count,
                                       bool narrow) {
  if (taxon_count > (narrow ? PairDepthRows::max_narrow_taxa : PairDepthRows::max_taxa)) {
    throw sylvex::InternalError("Too many taxa for pair depth rows");
  }
  PairDepthRows rows;
  rows.taxon_count = taxon_count;
  rows.first_tree = first_tree;
  rows.tree_count = tree_count;
  rows.narrow = narrow;
  rows.lanes =
      (tree_count + PairDepthRows::lane_multiple - 1) / PairDepthRows::lane_multiple * PairDepthRows::lane_multiple;
  const std::size_t pairs = taxon_count < 2 ? 0 : taxon_count * (taxon_count - 1) / 2;
  rows.cells = AlignedBuffer<std::uint8_t>(pairs * rows.lanes * (narrow ? 1 : 2));
  return rows;
}

namespace {

// Replaces each depth by its rank among the distinct ones.
void rank_depths(std::vector<std::uint32_t>& depths, std::vector<std::uint32_t>& distinct) {
  distinct.assign(depths.begin(), depths.end());
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  for (std::uint32_t& depth : depths) {
    depth = static_cast<std::uint32_t>(std::lower_bound(distinct.begin(), distinct.end(), depth) - distinct.begin());
  }
}

template <class Cell>
void fill_rows(const TreeCollectionWithLCA& collection, std::span<const std::uint32_t> taxa, std::size_t lane_begin,
               std::size_t lane_end, PairDepthRows& rows, PairDepthScratch& scratch, Cell absent) {
  const std::size_t m = rows.taxon_count;
  const std::size_t pairs = m < 2 ? 0 : m * (m - 1) / 2;
  Cell* const cells = reinterpret_cast<Cell*>(rows.cells.data());
  for (std::size_t pair = 0; pair < pairs; ++pair) {
    std::fill(cells + pair * rows.lanes + lane_begin, cells + pair * rows.lanes + lane_end, absent);
  }

  // row_index(i, j) * lanes, split into a part of i and a part of j so that
  // the inner loop below adds two offsets instead of multiplying.
  scratch.row_cells.resize(m);
  scratch.column_cells.resize(m);
  for (std::size_t i = 0; i < m; ++i) {
    scratch.row_cells[i] = (i * (2 * m - i - 1) / 2 - i - 1) * rows.lanes;
    scratch.column_cells[i] = i * rows.lanes;
  }
  const std::size_t* const row_cells = scratch.row_cells.data();
  const std::size_t* const column_cells = scratch.column_cells.data();

  const std::size_t tree_end = std::min(lane_end, rows.tree_count);
  for (std::size_t lane = lane_begin; lane < tree_end; ++lane) {
    const TreeLCA& index = collection.lcas[rows.first_tree + lane];
    // The chosen taxa this tree holds, in tour order, as position above
    // local index in one word, so one sort orders both.
    scratch.present.clear();
    for (std::size_t i = 0; i < m; ++i) {
      const TourPosition position = index.position_of(taxa[i]);
      if (position != absent_position) scratch.present.push_back((std::uint64_t{position} << 32) | i);
    }
    const std::size_t p = scratch.present.size();
    if (p < 2) continue;
    // Entry k sits at slot 2k + 1, so when the chosen taxa are a good share
    // of the tree's, placing each at its entry and reading the entries in
    // order sorts them in linear time.
    const std::size_t entries = index.entry_count();
    if (8 * p >= entries) {
      scratch.by_entry.assign(entries, 0);
      for (const std::uint64_t key : scratch.present) scratch.by_entry[(key >> 33)] = key;
      // Compacted in place: the write never runs ahead of the read.
      std::uint64_t* const keys = scratch.by_entry.data();
      std::size_t next = 0;
      for (std::size_t k = 0; k < entries; ++k) {
        const std::uint64_t key = keys[k];
        keys[next] = key;
        next += key != 0 ? 1 : 0;
      }
      std::copy(keys, keys + p, scratch.present.begin());
    } else {
      std::sort(scratch.present.begin(), scratch.present.end());
    }
    sylvex::check_index(scratch.present.back() >> 32, index.column_count());

    // In tour order the LCA of any two is the shallowest neighbour LCA
    // between them.
    scratch.depth.resize(p - 1);
    std::uint32_t deepest = 0;
    for (std::size_t k = 0; k + 1 < p; ++k) {
      const auto lo = static_cast<TourPosition>(scratch.present[k] >> 32);
      const auto hi = static_cast<TourPosition>(scratch.present[k + 1] >> 32);
      scratch.depth[k] = index.query_lca_ordered_unchecked(lo, hi).depth;
      deepest = std::max(deepest, scratch.depth[k]);
    }
    if (deepest >= absent) rank_depths(scratch.depth, scratch.distinct);

    Cell* const lane_cells = cells + lane;
    for (std::size_t i = 0; i + 1 < p; ++i) {
      const auto local_i = static_cast<std::size_t>(scratch.present[i] & 0xFFFFFFFFu);
      std::uint32_t shallowest = scratch.depth[i];
      for (std::size_t j = i + 1; j < p; ++j) {
        shallowest = std::min(shallowest, scratch.depth[j - 1]);
        const auto local_j = static_cast<std::size_t>(scratch.present[j] & 0xFFFFFFFFu);
        const std::size_t lo = std::min(local_i, local_j);
        const std::size_t hi = std::max(local_i, local_j);
        lane_cells[row_cells[lo] + column_cells[hi]] = static_cast<Cell>(shallowest);
      }
    }
  }
}

}  // namespace

void fill_pair_depth_rows(const TreeCollectionWithLCA& collection, std::span<const std::uint32_t> taxa,
                          std::size_t lane_begin, std::size_t lane_end, PairDepthRows& rows,
                          PairDepthScratch& scratch) {
  if (taxa.size() != rows.taxon_count || lane_end > rows.lanes || lane_begin > lane_end ||
      rows.first_tree + rows.tree_count > collection.lcas.size()) {
    throw sylvex::InternalError("Pair depth rows do not match their taxa or trees");
  }
  if (rows.narrow) {
    fill_rows<std::uint8_t>(collection, taxa, lane_begin, lane_end, rows, scratch, PairDepthRows::narrow_absent);
  } else {
    fill_rows<std::uint16_t>(collection, taxa, lane_begin, lane_end, rows, scratch, PairDepthRows::absent);
  }
}

}  // namespace torvane
