#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "lca/tour_neighbours.hpp"

namespace torvane {

// The unrooted tree that N tour-ordered positions induce depends only on how
// their N - 1 neighbour-LCA depths compare: the node of neighbour LCA k holds
// the run of positions around k whose neighbour LCAs are at least as deep,
// and that run is one side of the edge above the node. Each position counts
// as a leaf on its node, so a taxon given twice, or an internal node's
// position, is a leaf like any other. A tree on N leaves is resolved when it
// has N - 3 distinct nontrivial splits; resolved trees whose leaves read
// 0..N-1 around them ("shapes") are few, five for N = 5 and two for N = 4.
// Everything here is tables built by the compiler.
namespace detail {

constexpr std::size_t power_of_three(std::size_t exponent) {
  std::size_t value = 1;
  for (std::size_t i = 0; i < exponent; ++i) value *= 3;
  return value;
}

// Base-3 digit per pair i < j of the depths: 0 equal, 1 greater, 2 less.
template <std::size_t Count, class Depth>
constexpr std::size_t depth_pattern(const Depth& depth_of) {
  std::size_t pattern = 0;
  std::size_t weight = 1;
  for (std::size_t i = 0; i < Count; ++i) {
    for (std::size_t j = i + 1; j < Count; ++j) {
      const auto a = depth_of(i);
      const auto b = depth_of(j);
      pattern += weight * (static_cast<std::size_t>(a > b) + 2 * static_cast<std::size_t>(a < b));
      weight *= 3;
    }
  }
  return pattern;
}

// The distinct nontrivial splits, as tour-index masks (bit k = k-th position)
// on the side without position 0; only the first N - 3 are kept.
template <std::size_t N>
struct TourSplits {
  std::size_t count = 0;
  std::array<std::uint8_t, N - 3> sides{};
};

template <std::size_t N>
constexpr TourSplits<N> splits_of_depths(const std::array<std::uint32_t, N - 1>& depth) {
  constexpr unsigned all = (1u << N) - 1;
  TourSplits<N> splits;
  for (std::size_t k = 0; k + 1 < N; ++k) {
    std::size_t first = k;
    while (first > 0 && depth[first - 1] >= depth[k]) --first;
    std::size_t last = k + 1;
    while (last + 1 < N && depth[last] >= depth[k]) ++last;
    const std::size_t size = last - first + 1;
    if (size < 2 || size > N - 2) continue;  // one leaf, or all but one
    unsigned side = ((1u << (last + 1)) - 1) ^ ((1u << first) - 1);
    if (side & 1u) side ^= all;
    bool seen = false;
    for (std::size_t s = 0; s < splits.count && s < N - 3; ++s) seen = seen || splits.sides[s] == side;
    if (seen) continue;
    if (splits.count < N - 3) splits.sides[splits.count] = static_cast<std::uint8_t>(side);
    ++splits.count;
  }
  // Shapes compare equal whatever order their splits were found in.
  for (std::size_t i = 0; i < N - 3; ++i) {
    for (std::size_t j = i + 1; j < N - 3; ++j) {
      if (splits.sides[j] < splits.sides[i]) std::swap(splits.sides[i], splits.sides[j]);
    }
  }
  return splits;
}

inline constexpr std::uint8_t unresolved_shape = 0xFF;
inline constexpr std::size_t max_shapes = 8;

template <std::size_t N>
struct ShapeTables {
  static constexpr std::size_t depths = N - 1;
  std::array<std::uint8_t, power_of_three(depths*(depths - 1) / 2)> shape_of_pattern{};
  std::array<std::array<std::uint8_t, N - 3>, max_shapes> sides_of_shape{};
  std::size_t shape_count = 0;
};

// Every comparison pattern of N - 1 depths occurs among depths 0..N - 2.
template <std::size_t N>
constexpr ShapeTables<N> build_shape_tables() {
  constexpr std::size_t depths = N - 1;
  ShapeTables<N> tables;
  for (auto& shape : tables.shape_of_pattern) shape = unresolved_shape;
  std::size_t vectors = 1;
  for (std::size_t i = 0; i < depths; ++i) vectors *= depths;
  for (std::size_t v = 0; v < vectors; ++v) {
    std::array<std::uint32_t, depths> depth{};
    std::size_t rest = v;
    for (std::size_t i = 0; i < depths; ++i) {
      depth[i] = static_cast<std::uint32_t>(rest % depths);
      rest /= depths;
    }
    const TourSplits<N> splits = splits_of_depths<N>(depth);
    if (splits.count != N - 3) continue;
    std::size_t shape = 0;
    while (shape < tables.shape_count && tables.sides_of_shape[shape] != splits.sides) ++shape;
    if (shape == tables.shape_count) {
      if (shape == max_shapes) throw "more planar shapes than expected";
      tables.sides_of_shape[shape] = splits.sides;
      ++tables.shape_count;
    }
    tables.shape_of_pattern[depth_pattern<depths>([&depth](std::size_t i) { return depth[i]; })] =
        static_cast<std::uint8_t>(shape);
  }
  return tables;
}

template <std::size_t N>
inline constexpr ShapeTables<N> shape_tables = build_shape_tables<N>();

}  // namespace detail

// The shape of the tree that N tour-ordered positions induce, from the
// depths of their N - 1 neighbour LCAs, or unresolved_shape.
template <std::size_t N, class Depth>
[[gnu::always_inline]] inline std::uint8_t induced_shape(const Depth& neighbour_depth) noexcept {
  const std::size_t pattern = detail::depth_pattern<N - 1>(neighbour_depth);
  return detail::shape_tables<N>.shape_of_pattern[pattern];
}

// code[shape][swaps]: the topology code of every shape under every way the
// sorting network can have placed the slots. `code_of_sides` receives the
// shape's splits as slot masks, slot s being bit `slot_bit(s)`.
template <std::size_t N, class SlotBit, class CodeOfSides>
constexpr auto codes_by_shape_and_swaps(SlotBit slot_bit, CodeOfSides code_of_sides) {
  constexpr auto& tables = detail::shape_tables<N>;
  std::array<std::array<std::uint8_t, detail::swap_patterns<N>>, tables.shape_count> codes{};
  for (std::size_t shape = 0; shape < tables.shape_count; ++shape) {
    for (std::size_t swaps = 0; swaps < detail::swap_patterns<N>; ++swaps) {
      std::array<unsigned, N - 3> masks{};
      for (std::size_t s = 0; s < N - 3; ++s) {
        for (std::size_t k = 0; k < N; ++k) {
          if ((tables.sides_of_shape[shape][s] >> k) & 1u) masks[s] |= slot_bit(slots_in_tour_order<N>[swaps][k]);
        }
      }
      codes[shape][swaps] = code_of_sides(masks);
    }
  }
  return codes;
}

}  // namespace torvane
