#include <algorithm>
#include <array>
#include <cstdint>

#include "lca/induced_splits.hpp"
#include "lca/tree_lca.hpp"

namespace torvane {
namespace {

// Slot s is bit 3 - s; the canonical side of a split is the one without slot 0.
constexpr unsigned quartet_slot_bit(unsigned slot) { return 1u << (3 - slot); }

// Codes by the canonical side of the one split: c d, b d, b c.
constexpr std::uint8_t quartet_code_of_side(unsigned mask) {
  switch (std::min(mask, mask ^ 15u)) {
    case 3:
      return 0;
    case 5:
      return 1;
    case 6:
      return 2;
    default:
      throw "a split that is not two against two";
  }
}

// The two shapes of a resolved quartet in tour order: 01|23 and 03|12.
constexpr auto& quartet_shapes = detail::shape_tables<4>;
constexpr std::uint8_t outer_pairs_shape = quartet_shapes.shape_of_pattern[detail::depth_pattern<3>(
    [](std::size_t i) { return std::array<std::uint32_t, 3>{1, 0, 1}[i]; })];
constexpr std::uint8_t middle_pair_shape = quartet_shapes.shape_of_pattern[detail::depth_pattern<3>(
    [](std::size_t i) { return std::array<std::uint32_t, 3>{0, 1, 0}[i]; })];
static_assert(quartet_shapes.shape_count == 2 && outer_pairs_shape != middle_pair_shape &&
              outer_pairs_shape != detail::unresolved_shape && middle_pair_shape != detail::unresolved_shape);

// code[shape][swaps], from the one split of each shape.
constexpr auto quartet_codes = codes_by_shape_and_swaps<4>(
    quartet_slot_bit, [](const std::array<unsigned, 1>& sides) { return quartet_code_of_side(sides[0]); });

// With four positions the depth table reduces to one compare: the middle
// neighbour LCA above the deeper outer one splits off the outer pairs, below
// it the middle pair, and level with it leaves the quartet unresolved.
constexpr std::uint8_t quartet_shape(std::uint32_t left, std::uint32_t middle, std::uint32_t right) {
  const std::uint32_t outer = std::max(left, right);
  return middle < outer ? outer_pairs_shape : middle > outer ? middle_pair_shape : detail::unresolved_shape;
}

static_assert([] {
  for (std::uint32_t v = 0; v < 27; ++v) {
    const std::array<std::uint32_t, 3> depth = {v % 3, v / 3 % 3, v / 9};
    const auto pattern = detail::depth_pattern<3>([&depth](std::size_t i) { return depth[i]; });
    if (quartet_shape(depth[0], depth[1], depth[2]) != quartet_shapes.shape_of_pattern[pattern]) return false;
  }
  return true;
}(), "the one-compare quartet shape must agree with the depth table");

}  // namespace

std::optional<TopologyCode> TreeLCA::retrieve_quartet_topology(TourPosition a, TourPosition b,
                                                               TourPosition c,
                                                               TourPosition d) const {
  const TourNeighbours<4> order = tour_neighbours<4>(*this, {a, b, c, d});
  const std::uint8_t shape = quartet_shape(order.lca[0].depth, order.lca[1].depth, order.lca[2].depth);
  if (shape == detail::unresolved_shape) return std::nullopt;
  return quartet_codes[shape][order.swaps];
}

}  // namespace torvane
