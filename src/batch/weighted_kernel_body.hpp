#pragma once

// The body of the weighing kernel, included once per instruction set by a
// file compiled for it. Four or eight lanes (trees) a step as GCC vector
// types, which the compiler maps onto the target's vector unit. Every lane
// is weighed by the same operations in every build, no build contracts a
// multiply and an add into one rounding, and the sums add lane k of each
// group of four to sum k group after group, so every build rounds alike.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "batch/weighted_lanes.hpp"

// The helpers pass 32- and 64-byte vectors, which GCC warns changes the calling
// convention without AVX; they are inlined and internal, so no call crosses
// a file.
#pragma GCC diagnostic ignored "-Wpsabi"

// Internal to each file that includes it: the builds for different
// instruction sets must never be merged by the linker.
namespace torvane::weighted_kernel {
namespace {

// Lanes a step, as GCC vector types of that many doubles (and masks).
// (GCC takes no vector size that depends on a template parameter.)
template <std::size_t Lanes>
struct LaneVectors;
template <>
struct LaneVectors<4> {
  using Doubles = double __attribute__((vector_size(32)));
  using Masks = std::int64_t __attribute__((vector_size(32)));
};
template <>
struct LaneVectors<8> {
  using Doubles = double __attribute__((vector_size(64)));
  using Masks = std::int64_t __attribute__((vector_size(64)));
};
using Group = LaneVectors<weighted_lane_group>::Doubles;
static_assert(sizeof(Group) == weighted_lane_group * sizeof(double));

// A step's lanes of one quantity: one group's cells or a whole record's.
template <std::size_t Lanes>
[[gnu::always_inline]] inline typename LaneVectors<Lanes>::Doubles load_lanes(const double* cells) {
  typename LaneVectors<Lanes>::Doubles v;
  std::memcpy(&v, cells, sizeof v);
  return v;
}
[[gnu::always_inline]] inline Group load(const double* cells) { return load_lanes<weighted_lane_group>(cells); }
[[gnu::always_inline]] inline void store(double* cells, Group v) { std::memcpy(cells, &v, sizeof v); }
template <class Mask, class Value>
[[gnu::always_inline]] inline Value pick(Mask mask, Value yes, Value no) {
  return mask ? yes : no;
}

// Adds a step's lanes to a group's sums, lane k of each group to sum k and
// group after group, so that every width adds in one order and rounds alike.
template <std::size_t Lanes>
[[gnu::always_inline]] inline void add_lanes(Group& sums, typename LaneVectors<Lanes>::Doubles lanes) {
  if constexpr (Lanes == weighted_lane_group) {
    sums += lanes;
  } else {
    sums += __builtin_shufflevector(lanes, lanes, 0, 1, 2, 3);
    sums += __builtin_shufflevector(lanes, lanes, 4, 5, 6, 7);
  }
}

// A row's running sums, one group of lanes per column.
struct RowSums {
  Group split0, split1, split2, unresolved, lacking;
};

// Weighs one step of `Lanes` lanes, from the lanes `at` cells into the
// tile's records of each of the row's six pairs, into the row's sums. AllScaled: every
// group of the lanes holds products of doubts, so no lane takes the
// exponential of a log. Without that call in the loop the compiler keeps the
// row's sums in registers, which a call would force into memory.
template <QuartetWeighting Weighting, bool AllScaled, std::size_t Lanes>
[[gnu::always_inline]] inline void weigh_step(const double* const (&pairs)[6], std::size_t at,
                                              const std::uint8_t* scaled, bool step_scaled, RowSums& sums) {
  using Doubles = typename LaneVectors<Lanes>::Doubles;
  using Masks = typename LaneVectors<Lanes>::Masks;
  constexpr bool supports = Weighting != QuartetWeighting::length;
  constexpr bool lengths = Weighting != QuartetWeighting::support;
  // A record's cells: depth, then certain and doubt, then factor.
  constexpr std::size_t quantity = weighted_record_lanes;
  constexpr std::size_t certain_at = quantity, doubt_at = 2 * quantity, factor_at = supports ? 3 * quantity : quantity;
  const auto lanes = [&](std::size_t pair, std::size_t offset) { return load_lanes<Lanes>(pairs[pair] + at + offset); };
  enum : std::size_t { ab, ac, ad, bc, bd, cd };
  const Doubles zero{}, one = zero + 1.0;
  // The two pairs ab and cd cover the four taxa.
  const Doubles d_ab = lanes(ab, 0), d_ac = lanes(ac, 0), d_ad = lanes(ad, 0);
  const Doubles d_bc = lanes(bc, 0), d_bd = lanes(bd, 0), d_cd = lanes(cd, 0);
  const Masks present = (d_ab >= 0.0) & (d_cd >= 0.0);
  // Four-point condition on edge counts: the split's two pairs have the
  // deepest LCAs, the other two pairings tie.
  const Doubles s0 = d_ab + d_cd, s1 = d_ac + d_bd, s2 = d_ad + d_bc;
  // (The sums are finite, so exceeding the larger of two is exceeding both.)
  const auto larger = [](Doubles x, Doubles y) { return pick(x > y, x, y); };
  const Masks m0 = present & (s0 > larger(s1, s2));
  const Masks m1 = present & (s1 > larger(s0, s2));
  const Masks m2 = present & (s2 > larger(s0, s1));
  add_lanes<Lanes>(sums.unresolved, pick(present & ~(m0 | m1 | m2), one, zero));
  add_lanes<Lanes>(sums.lacking, pick(present, zero, one));
  Doubles weight = one;
  if constexpr (supports) {
    // The internal path runs from each inner LCA (of a split's pair) up
    // to the cross LCA above it: ab and cd reach ac and bd for 12|34;
    // ac, bd reach ab, cd for 13|24; ad, bc reach ab, cd for 14|23. So
    // its doubt is the product over the split's pairs divided by that
    // over the cross pairs, and likewise its certain branches.
    const auto sure = [&](std::size_t pair) { return lanes(pair, certain_at); };
    const auto doubt = [&](std::size_t pair) { return lanes(pair, doubt_at); };
    const Doubles c0 = sure(ab) + sure(cd), c1 = sure(ac) + sure(bd), c2 = sure(ad) + sure(bc);
    const Doubles certain_branches = pick(m0, c0 - c1, pick(m1, c1, c2) - c0);
    const Doubles p0 = doubt(ab) * doubt(cd), p1 = doubt(ac) * doubt(bd), p2 = doubt(ad) * doubt(bc);
    Doubles path_doubt = pick(m0, p0, pick(m1, p1, p2)) / pick(m0, p1, p0);
    if constexpr (!AllScaled) {
      if (!step_scaled) [[unlikely]] {
        // The lanes of logs add where the others multiply.
        const Doubles l0 = doubt(ab) + doubt(cd), l1 = doubt(ac) + doubt(bd), l2 = doubt(ad) + doubt(bc);
        const Doubles logs = pick(m0, l0, pick(m1, l1, l2)) - pick(m0, l1, l0);
        for (std::size_t l = 0; l < Lanes; ++l) {
          if (!scaled[l]) path_doubt[l] = std::exp(logs[l]);
        }
      }
    } else {
      (void)scaled, (void)step_scaled;
    }
    // A doubt rounded to 1 or past it (or NaN from lanes of logs) weighs 0.
    weight = pick(certain_branches > 0.0, one, pick(path_doubt < one, one - path_doubt, zero));
  } else {
    (void)scaled, (void)step_scaled;
  }
  if constexpr (lengths) {
    // The pendant paths add up to the path lengths of the split's pairs.
    const auto factor = [&](std::size_t pair) { return lanes(pair, factor_at); };
    weight *= pick(m0, factor(ab) * factor(cd), pick(m1, factor(ac) * factor(bd), factor(ad) * factor(bc)));
  }
  add_lanes<Lanes>(sums.split0, pick(m0, weight, zero));
  add_lanes<Lanes>(sums.split1, pick(m1, weight, zero));
  add_lanes<Lanes>(sums.split2, pick(m2, weight, zero));
}

// Steps of `Lanes` lanes, and a last group alone where the tile's groups do
// not fill its last record.
template <QuartetWeighting Weighting, bool AllScaled, std::size_t Lanes>
void weigh(const WeightedLanes& block, const std::uint32_t* pair_rows, std::size_t rows, std::size_t lane_begin,
           std::size_t lane_end, double* partial) {
  constexpr std::size_t record = weighted_record_cells(Weighting);
  constexpr std::size_t group = weighted_lane_group;
  constexpr std::size_t groups_a_step = Lanes / group;
  constexpr std::size_t record_groups = weighted_record_lanes / group;
  const std::size_t tile_records = (block.tile + weighted_record_lanes - 1) / weighted_record_lanes;
  const double* tile_cells = block.cells + lane_begin / block.tile * block.pairs * tile_records * record;
  const std::size_t groups = (lane_end - lane_begin) / group;
  const std::size_t whole_records = groups / record_groups;
  const std::uint8_t* group_scaled = block.group_scaled + lane_begin / group;
  const std::uint8_t* scaled = block.scaled + lane_begin;
  for (std::size_t row = 0; row < rows; ++row) {
    // The records of the row's six pairs at the tile's first lane.
    const std::uint32_t* pair_of = pair_rows + 6 * row;
    const double* const pairs[6] = {
        tile_cells + pair_of[0] * tile_records * record, tile_cells + pair_of[1] * tile_records * record,
        tile_cells + pair_of[2] * tile_records * record, tile_cells + pair_of[3] * tile_records * record,
        tile_cells + pair_of[4] * tile_records * record, tile_cells + pair_of[5] * tile_records * record};
    double* stored = partial + row * weighted_partial_sums;
    RowSums sums{load(stored), load(stored + group), load(stored + 2 * group), load(stored + 3 * group),
                 load(stored + 4 * group)};
    // Record after record: at eight lanes a step one step each, at four two.
    for (std::size_t r = 0; r < whole_records; ++r) {
      const std::size_t g = r * record_groups;
      for (std::size_t k = 0; k < record_groups; k += groups_a_step) {
        bool step_scaled = true;
        for (std::size_t j = 0; j < groups_a_step; ++j) step_scaled = step_scaled && group_scaled[g + k + j] != 0;
        weigh_step<Weighting, AllScaled, Lanes>(pairs, r * record + k * group, scaled + (g + k) * group, step_scaled,
                                                sums);
      }
    }
    // A last group alone, in the first half of its record.
    if (groups % record_groups != 0) {
      const std::size_t g = whole_records * record_groups;
      weigh_step<Weighting, AllScaled, group>(pairs, whole_records * record, scaled + g * group, group_scaled[g] != 0,
                                              sums);
    }
    store(stored, sums.split0);
    store(stored + group, sums.split1);
    store(stored + 2 * group, sums.split2);
    store(stored + 3 * group, sums.unresolved);
    store(stored + 4 * group, sums.lacking);
  }
}

template <QuartetWeighting Weighting, std::size_t Lanes>
void weigh_scaled_or_not(const WeightedLanes& block, const std::uint32_t* pair_rows, std::size_t rows,
                         std::size_t lane_begin, std::size_t lane_end, double* partial) {
  bool all_scaled = true;
  if constexpr (Weighting != QuartetWeighting::length) {
    for (std::size_t lane = lane_begin; lane < lane_end; lane += weighted_lane_group) {
      all_scaled = all_scaled && block.group_scaled[lane / weighted_lane_group] != 0;
    }
  }
  if (all_scaled) return weigh<Weighting, true, Lanes>(block, pair_rows, rows, lane_begin, lane_end, partial);
  return weigh<Weighting, false, Lanes>(block, pair_rows, rows, lane_begin, lane_end, partial);
}

template <std::size_t Lanes>
void weigh_rows(const WeightedLanes& block, QuartetWeighting weighting, const std::uint32_t* pair_rows,
                std::size_t rows, std::size_t lane_begin, std::size_t lane_end, double* partial) {
  switch (weighting) {
    case QuartetWeighting::support:
      return weigh_scaled_or_not<QuartetWeighting::support, Lanes>(block, pair_rows, rows, lane_begin, lane_end,
                                                                   partial);
    case QuartetWeighting::length:
      return weigh_scaled_or_not<QuartetWeighting::length, Lanes>(block, pair_rows, rows, lane_begin, lane_end,
                                                                  partial);
    case QuartetWeighting::hybrid:
      return weigh_scaled_or_not<QuartetWeighting::hybrid, Lanes>(block, pair_rows, rows, lane_begin, lane_end,
                                                                  partial);
  }
}

}  // namespace
}  // namespace torvane::weighted_kernel
