#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "batch/aligned_buffer.hpp"
#include "batch/weighted_quartets.hpp"

namespace torvane {

// The trees of a block laid out for weighing quartets: for each pair of the
// chosen taxa, a row per quantity with one lane per tree, read four lanes at
// a time. Rows are cut into tiles of `tile` lanes, stored tile after tile,
// so that the cells of every pair in one tile are one run of memory, which
// the cache and the address translation both hold while rows are weighed. Each quantity is that of the pair's LCA (or
// of the path between the pair): a quartet's weight in a tree follows from its six pairs' lanes with no walk in the
// tree.
struct WeightedBlock {
  static constexpr std::size_t lane_multiple = 4;

  std::size_t taxon_count = 0;
  std::size_t pairs = 0;
  std::size_t tile = 0;      // lanes of a tile, a multiple of lane_multiple
  std::size_t capacity = 0;  // lanes of a row: trees a block holds, a multiple of tile
  std::size_t trees = 0;     // trees in the block; lanes past them are absent
  // Edges from the root to the LCA; -1 where the tree lacks one of the pair.
  // Small whole numbers, held as doubles so the kernel reads them as it reads
  // the rest.
  AlignedBuffer<double> depth;
  // Branches from the root to the LCA of support 1, which no product of
  // doubts can hold; and the product of 1 - s over the others, or its log
  // in a lane that is not `scaled`. Empty when supports are not weighed.
  AlignedBuffer<double> certain;
  AlignedBuffer<double> doubt;
  // exp(-the path length between the pair). Empty when lengths are not weighed.
  AlignedBuffer<double> factor;
  // Per lane: whether `doubt` holds products (whose products and quotients
  // stay far from overflow and underflow) rather than logs; per group of lane_multiple lanes, whether all do.
  AlignedBuffer<std::uint8_t> scaled;
  AlignedBuffer<std::uint8_t> group_scaled;

  // Where the cell of a pair and a lane is in each quantity's array.
  std::size_t cell(std::size_t pair, std::size_t lane) const noexcept {
    return (lane / tile * pairs + pair) * tile + lane % tile;
  }
  std::size_t pair_index(std::size_t i, std::size_t j) const noexcept {
    if (i > j) std::swap(i, j);
    return i * (2 * taxon_count - i - 1) / 2 + (j - i - 1);
  }
};

// A weighted row's partial sums: per column of weighted_quartet_columns, one
// per lane of a group of lane_multiple.
inline constexpr std::size_t weighted_partial_sums = weighted_quartet_columns * WeightedBlock::lane_multiple;

// Adds the block's lanes [lane_begin, lane_end), within one tile from its
// start, to rows' partial sums: `pair_rows` holds six pair indices a row (of
// ab, ac, ad, bc, bd, cd for its taxa a, b, c, d), `partial` the row's
// weighted_partial_sums, lane k of each group adding to sum k. The sums add
// up once every lane is weighed, in a fixed order for every build.
using WeighRows = void (*)(const WeightedBlock& block, QuartetWeighting weighting,
                           std::span<const std::uint32_t> pair_rows, std::size_t lane_begin, std::size_t lane_end,
                           double* partial);

void weigh_rows_portable(const WeightedBlock& block, QuartetWeighting weighting,
                         std::span<const std::uint32_t> pair_rows, std::size_t lane_begin, std::size_t lane_end,
                         double* partial);
#ifdef TORVANE_X86_KERNELS
void weigh_rows_avx2(const WeightedBlock& block, QuartetWeighting weighting, std::span<const std::uint32_t> pair_rows,
                     std::size_t lane_begin, std::size_t lane_end, double* partial);
#endif

}  // namespace torvane
