#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "batch/aligned_buffer.hpp"
#include "batch/weighted_lanes.hpp"

namespace torvane {

// The trees of a block laid out for weighing quartets, as WeightedLanes
// reads them: for each pair of the chosen taxa and each eight lanes (trees)
// of a tile, one record of the quantities the weighting uses. Records are cut
// into tiles of `tile` lanes, stored tile after tile, so that the records of
// every pair in one tile are one run of memory, which the cache and the
// address translation both hold while rows are weighed; and a record is one
// run too, so that the kernel reads a pair's quantities through one pointer.
// Each quantity is that of the pair's LCA (or of the path between the pair):
// a quartet's weight in a tree follows from its six pairs' lanes with no walk
// in the tree.
struct WeightedBlock {
  static constexpr std::size_t lane_multiple = weighted_lane_group;
  static constexpr std::size_t record_lanes = weighted_record_lanes;
  static constexpr std::size_t absent_row = static_cast<std::size_t>(-1);

  std::size_t taxon_count = 0;
  std::size_t pairs = 0;
  std::size_t tile = 0;          // lanes of a tile, a multiple of lane_multiple
  std::size_t capacity = 0;      // lanes of a row: trees a block holds, a multiple of tile
  std::size_t trees = 0;         // trees in the block; lanes past them are absent
  std::size_t record = 0;        // cells of a record
  std::size_t tile_records = 0;  // records of a pair in one tile
  // Where each quantity's cells start within a record: depth first; certain
  // and doubt with supports, factor with lengths (absent_row otherwise).
  std::size_t certain = absent_row;
  std::size_t doubt = absent_row;
  std::size_t factor = absent_row;
  AlignedBuffer<double> cells;
  AlignedBuffer<std::uint8_t> scaled;
  AlignedBuffer<std::uint8_t> group_scaled;

  // Where the depth of a pair and a lane is; its other quantities follow at
  // their offsets.
  std::size_t cell(std::size_t pair, std::size_t lane) const noexcept {
    const std::size_t in_tile = lane % tile;
    return ((lane / tile * pairs + pair) * tile_records + in_tile / record_lanes) * record + in_tile % record_lanes;
  }
  std::size_t pair_index(std::size_t i, std::size_t j) const noexcept {
    if (i > j) std::swap(i, j);
    return i * (2 * taxon_count - i - 1) / 2 + (j - i - 1);
  }
  WeightedLanes lanes() const noexcept { return {cells.data(), pairs, tile, scaled.data(), group_scaled.data()}; }
};

}  // namespace torvane
