#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <tuple>

#include "lca/tour_neighbours.hpp"
#include "topology/induced_splits.hpp"
#include "topology/topology_codes.hpp"

// The topology that four or five tour-sorted positions induce, from the
// depths of their neighbour LCAs and the swap pattern of the sort that put
// them in tour order (tour_neighbours.hpp): no further LCA query needed.
namespace torvane {
namespace detail {

// The two shapes of a resolved quartet in tour order: 01|23 and 03|12.
inline constexpr auto& quartet_shapes = detail::shape_tables<4>;
inline constexpr std::uint8_t outer_pairs_shape =
    quartet_shapes.shape_of_pattern[detail::depth_pattern<3>([](std::size_t i) {
      return std::array<std::uint32_t, 3>{1, 0, 1}[i];
    })];
inline constexpr std::uint8_t middle_pair_shape =
    quartet_shapes.shape_of_pattern[detail::depth_pattern<3>([](std::size_t i) {
      return std::array<std::uint32_t, 3>{0, 1, 0}[i];
    })];
static_assert(quartet_shapes.shape_count == 2 && outer_pairs_shape != middle_pair_shape &&
              outer_pairs_shape != detail::unresolved_shape && middle_pair_shape != detail::unresolved_shape);

// code[shape][swaps], from the one split of each shape.
inline constexpr auto quartet_codes =
    codes_by_shape_and_swaps<4>(quartet_slot_bit, [](const std::array<unsigned, 1>& sides) {
      const std::uint8_t code = quartet_code_of_split(sides[0]);
      if (code == no_code) throw "a split that is not two against two";
      return code;
    });

// With four positions the depth table reduces to one compare: the middle
// neighbour LCA above the deeper outer one splits off the outer pairs, below
// it the middle pair, and level with it leaves the quartet unresolved.
constexpr std::uint8_t quartet_shape(std::uint32_t left, std::uint32_t middle, std::uint32_t right) {
  const std::uint32_t outer = std::max(left, right);
  return middle < outer ? outer_pairs_shape : middle > outer ? middle_pair_shape : detail::unresolved_shape;
}

static_assert(
    [] {
      for (std::uint32_t v = 0; v < 27; ++v) {
        const std::array<std::uint32_t, 3> depth = {v % 3, v / 3 % 3, v / 9};
        const auto pattern = detail::depth_pattern<3>([&depth](std::size_t i) { return depth[i]; });
        if (quartet_shape(depth[0], depth[1], depth[2]) != quartet_shapes.shape_of_pattern[pattern]) return false;
      }
      return true;
    }(),
    "the one-compare quartet shape must agree with the depth table");

// code[shape][swaps], from the two splits of each shape.
inline constexpr auto quintet_codes =
    codes_by_shape_and_swaps<5>(quintet_slot_bit, [](const std::array<unsigned, 2>& sides) {
      const std::uint8_t code =
          quintet_code_of_splits(canonical_quintet_split(sides[0]), canonical_quintet_split(sides[1]));
      if (code == no_code) throw "two splits of a shape that no five-taxon tree has";
      return code;
    });

// column[shape or unresolved_shape][swaps]: the code, or `unresolved` (one
// past the last code) when the shape is none, so a tally can index a row of
// counts without a branch.
template <std::size_t ShapeCount, class Codes>
constexpr auto with_unresolved_column(const Codes& codes, std::uint8_t unresolved) {
  std::array<std::array<std::uint8_t, std::tuple_size_v<typename Codes::value_type>>, 256> columns{};
  for (auto& row : columns) row.fill(unresolved);
  for (std::size_t shape = 0; shape < ShapeCount; ++shape) columns[shape] = codes[shape];
  return columns;
}

inline constexpr auto quartet_columns_by_shape = with_unresolved_column<2>(quartet_codes, 3);
inline constexpr auto quintet_columns_by_shape = with_unresolved_column<shape_tables<5>.shape_count>(quintet_codes, 15);

}  // namespace detail

// The code, or 3 when the four are unresolved: the column of a quartet row.
[[gnu::always_inline]] inline std::uint8_t quartet_column_of_neighbours(std::uint32_t left, std::uint32_t middle,
                                                                        std::uint32_t right, std::uint32_t swaps) {
  return detail::quartet_columns_by_shape[detail::quartet_shape(left, middle, right)][swaps];
}

// The code, or 15 when the five are unresolved: the column of a quintet row.
template <class Depth>
[[gnu::always_inline]] inline std::uint8_t quintet_column_of_neighbours(const Depth& neighbour_depth,
                                                                        std::uint32_t swaps) {
  return detail::quintet_columns_by_shape[induced_shape<5>(neighbour_depth)][swaps];
}

[[gnu::always_inline]] inline std::optional<TopologyCode> quartet_code_of_neighbours(std::uint32_t left,
                                                                                     std::uint32_t middle,
                                                                                     std::uint32_t right,
                                                                                     std::uint32_t swaps) {
  const std::uint8_t shape = detail::quartet_shape(left, middle, right);
  if (shape == detail::unresolved_shape) return std::nullopt;
  return detail::quartet_codes[shape][swaps];
}

template <class Depth>
[[gnu::always_inline]] inline std::optional<TopologyCode> quintet_code_of_neighbours(const Depth& neighbour_depth,
                                                                                     std::uint32_t swaps) {
  const std::uint8_t shape = induced_shape<5>(neighbour_depth);
  if (shape == detail::unresolved_shape) return std::nullopt;
  return detail::quintet_codes[shape][swaps];
}

}  // namespace torvane
