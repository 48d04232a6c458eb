#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "batch/aligned_buffer.hpp"
#include "lca/tree_collection_with_lca.hpp"

namespace torvane {

// The depth of the LCA of every pair of a chosen list of taxa, in every tree
// of a block of consecutive trees: one row per pair, one lane per tree, of
// 16-bit cells, or of 8-bit cells for up to 127 taxa, which halves the memory
// the kernels read and doubles the lanes a vector holds. Quartet and quintet
// topologies follow from how a subset's pair rows compare lane by lane
// (batch_kernels.hpp), so a table over many subsets reads these rows instead
// of querying each tree again.
//
// Depths are only ever compared within one lane (one tree), so any order-
// keeping renumbering of a tree's depths gives the same answers: a tree too
// deep for the cells' 7 or 15 bits gets its LCA depths replaced by their
// ranks among the chosen taxa's LCAs, of which there are fewer than the taxa.
struct PairDepthRows {
  // The lane value of a pair with a taxon the tree lacks: above every depth.
  static constexpr std::uint16_t absent = 0x7FFF;
  static constexpr std::uint8_t narrow_absent = 0x7F;
  // Lanes come in whole 64-byte lines of 8-bit cells: a row's length is a
  // multiple of this.
  static constexpr std::size_t lane_multiple = 64;
  // The most taxa whose depth ranks fit below `absent` (narrow_absent).
  static constexpr std::size_t max_taxa = absent;
  static constexpr std::size_t max_narrow_taxa = narrow_absent;

  std::size_t taxon_count = 0;  // m: the chosen taxa, by local index 0..m-1
  std::size_t first_tree = 0;   // tree id of lane 0
  std::size_t tree_count = 0;   // trees in the block; lanes past it are absent
  std::size_t lanes = 0;        // row length: tree_count rounded up to lane_multiple
  bool narrow = false;          // 8-bit cells
  AlignedBuffer<std::uint8_t> cells;

  // Row of the pair of local indices i < j: rows of one i are consecutive in j.
  std::size_t row_index(std::size_t i, std::size_t j) const noexcept {
    return i * (2 * taxon_count - i - 1) / 2 + (j - i - 1);
  }
  // The row of a pair in either order, as cells of the rows' width.
  template <class Cell>
  const Cell* row(std::size_t i, std::size_t j) const noexcept {
    return reinterpret_cast<const Cell*>(cells.data()) + (i < j ? row_index(i, j) : row_index(j, i)) * lanes;
  }
};

// Working arrays of one thread filling rows; reused from tree to tree.
struct PairDepthScratch {
  std::vector<std::uint64_t> present;   // tour position above local index, tour-sorted
  std::vector<std::uint32_t> depth;     // LCA depth of each tour neighbour pair
  std::vector<std::uint32_t> distinct;  // sorted distinct depths, when ranks are needed
  std::vector<std::uint64_t> by_entry;  // the present keys at their entries, 0 where none
  // Cell offsets: pair (i, j), i < j, starts at row_cells[i] + column_cells[j].
  std::vector<std::size_t> row_cells;
  std::vector<std::size_t> column_cells;
};

// Rows for taxa (collection taxon ids, distinct, at most max_taxa, or
// max_narrow_taxa when narrow) over the trees first_tree .. first_tree +
// tree_count - 1; the cells start unset.
PairDepthRows allocate_pair_depth_rows(std::size_t taxon_count, std::size_t first_tree, std::size_t tree_count,
                                       bool narrow);

// Fills the lanes [lane_begin, lane_end) of `rows` (lanes past the block's
// trees become absent). Distinct threads may fill distinct ranges of whole
// lane_multiple lanes at once.
void fill_pair_depth_rows(const TreeCollectionWithLCA& collection, std::span<const std::uint32_t> taxa,
                          std::size_t lane_begin, std::size_t lane_end, PairDepthRows& rows, PairDepthScratch& scratch);

}  // namespace torvane
