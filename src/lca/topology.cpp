#include "lca/topology.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "lca/induced_splits.hpp"
#include "lca/topology_codes.hpp"
#include "lca/tour_neighbours.hpp"

namespace torvane {
namespace {

// The two shapes of a resolved quartet in tour order: 01|23 and 03|12.
constexpr auto& quartet_shapes = detail::shape_tables<4>;
constexpr std::uint8_t outer_pairs_shape = quartet_shapes.shape_of_pattern[detail::depth_pattern<3>(
    [](std::size_t i) { return std::array<std::uint32_t, 3>{1, 0, 1}[i]; })];
constexpr std::uint8_t middle_pair_shape = quartet_shapes.shape_of_pattern[detail::depth_pattern<3>(
    [](std::size_t i) { return std::array<std::uint32_t, 3>{0, 1, 0}[i]; })];
static_assert(quartet_shapes.shape_count == 2 && outer_pairs_shape != middle_pair_shape &&
              outer_pairs_shape != detail::unresolved_shape && middle_pair_shape != detail::unresolved_shape);

// code[shape][swaps], from the one split of each shape.
constexpr auto quartet_codes = codes_by_shape_and_swaps<4>(quartet_slot_bit, [](const std::array<unsigned, 1>& sides) {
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

static_assert([] {
  for (std::uint32_t v = 0; v < 27; ++v) {
    const std::array<std::uint32_t, 3> depth = {v % 3, v / 3 % 3, v / 9};
    const auto pattern = detail::depth_pattern<3>([&depth](std::size_t i) { return depth[i]; });
    if (quartet_shape(depth[0], depth[1], depth[2]) != quartet_shapes.shape_of_pattern[pattern]) return false;
  }
  return true;
}(), "the one-compare quartet shape must agree with the depth table");

// code[shape][swaps], from the two splits of each shape.
constexpr auto quintet_codes = codes_by_shape_and_swaps<5>(quintet_slot_bit, [](const std::array<unsigned, 2>& sides) {
  const std::uint8_t code = quintet_code_of_splits(canonical_quintet_split(sides[0]), canonical_quintet_split(sides[1]));
  if (code == no_code) throw "two splits of a shape that no five-taxon tree has";
  return code;
});

}  // namespace

std::optional<TopologyCode> retrieve_quartet_topology(const TreeLCA& index,
                                                      const std::array<TourPosition, 4>& positions) {
  const TourNeighbours<4> order = tour_neighbours<4>(index, positions);
  const std::uint8_t shape = quartet_shape(order.lca[0].depth, order.lca[1].depth, order.lca[2].depth);
  if (shape == detail::unresolved_shape) return std::nullopt;
  return quartet_codes[shape][order.swaps];
}

std::optional<TopologyCode> retrieve_quintet_topology(const TreeLCA& index,
                                                      const std::array<TourPosition, 5>& positions) {
  const TourNeighbours<5> order = tour_neighbours<5>(index, positions);
  const std::uint8_t shape = induced_shape<5>([&order](std::size_t i) { return order.lca[i].depth; });
  if (shape == detail::unresolved_shape) return std::nullopt;
  return quintet_codes[shape][order.swaps];
}

}  // namespace torvane
