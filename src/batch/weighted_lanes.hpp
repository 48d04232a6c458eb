#pragma once

#include <cstddef>
#include <cstdint>

// The weighing kernel's view of a block of trees laid out for weighing
// quartets (weighted_block.hpp lays it out). Plain data and function
// pointers only: each build of the kernel is compiled for its own
// instruction set, and nothing inline here may be compiled under those flags.
namespace torvane {

// How a tree that resolves a quartet weighs it (weighted_quartets.hpp).
enum class QuartetWeighting { support, length, hybrid };

// A weighted row: the summed weights of 12|34, 13|24, 14|23 over the row's
// slots, then the trees that hold the four taxa but leave them unresolved,
// then the trees that lack one of them.
inline constexpr std::size_t weighted_quartet_columns = 5;

// Lanes (trees) are summed in groups of this many.
inline constexpr std::size_t weighted_lane_group = 4;

// A record holds the quantities of this many lanes, two groups, so that a
// build of eight lanes a step reads each quantity in one load.
inline constexpr std::size_t weighted_record_lanes = 2 * weighted_lane_group;

// A weighted row's partial sums: per column, one per lane of a group.
inline constexpr std::size_t weighted_partial_sums = weighted_quartet_columns * weighted_lane_group;

// For each pair of the chosen taxa and each two groups of lanes, one record
// of the quantities the weighting uses, weighted_record_lanes cells each,
// group after group within them: the depth of the
// pair's LCA (-1 where the tree lacks one of the pair), then with supports
// the certain branches above it and its doubt (a product, or its log in a
// lane that is not scaled), then with lengths exp(-the pair's path length).
// Records run pair after pair within a tile of `tile` lanes (the last
// record of a tile half used where it holds an odd number of groups), tile
// after tile.
struct WeightedLanes {
  const double* cells;
  std::size_t pairs;
  std::size_t tile;  // lanes of a tile, a multiple of weighted_lane_group
  // Per lane: whether its doubts are products; per group: whether all are.
  const std::uint8_t* scaled;
  const std::uint8_t* group_scaled;
};

// Adds lanes [lane_begin, lane_end), within one tile from its start, to the
// partial sums of `rows` rows: `pair_rows` holds six pair indices a row (of
// ab, ac, ad, bc, bd, cd for its taxa a, b, c, d), `partial` the rows'
// weighted_partial_sums, lane k of each group adding to sum k. The sums add
// up once every lane is weighed, in a fixed order for every build.
using WeighRows = void (*)(const WeightedLanes& lanes, QuartetWeighting weighting, const std::uint32_t* pair_rows,
                           std::size_t rows, std::size_t lane_begin, std::size_t lane_end, double* partial);

void weigh_rows_portable(const WeightedLanes& lanes, QuartetWeighting weighting, const std::uint32_t* pair_rows,
                         std::size_t rows, std::size_t lane_begin, std::size_t lane_end, double* partial);
#if defined(TORVANE_X86_KERNELS)
void weigh_rows_avx2(const WeightedLanes& lanes, QuartetWeighting weighting, const std::uint32_t* pair_rows,
                     std::size_t rows, std::size_t lane_begin, std::size_t lane_end, double* partial);
void weigh_rows_avx512(const WeightedLanes& lanes, QuartetWeighting weighting, const std::uint32_t* pair_rows,
                       std::size_t rows, std::size_t lane_begin, std::size_t lane_end, double* partial);
#endif

// The cells of one record: weighted_record_lanes cells per quantity.
constexpr std::size_t weighted_record_cells(QuartetWeighting weighting) {
  return weighted_record_lanes * (weighting == QuartetWeighting::hybrid    ? 4
                                  : weighting == QuartetWeighting::support ? 3
                                                                           : 2);
}

}  // namespace torvane
