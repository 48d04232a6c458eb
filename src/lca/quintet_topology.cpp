#include <algorithm>
#include <array>
#include <cstdint>

#include "lca/induced_splits.hpp"
#include "lca/tree_lca.hpp"

namespace torvane {
namespace {

// Slot s is bit 4 - s; the canonical side of a split is the one without
// slot 0, so canonical masks are below 16.
constexpr unsigned quintet_slot_bit(unsigned slot) { return 1u << (4 - slot); }
constexpr std::uint8_t canonical_split(unsigned mask) {
  return static_cast<std::uint8_t>(std::min(mask, mask ^ 31u));
}

constexpr std::uint8_t no_code = 0xFF;

// Every resolved five-taxon tree is ((p,q),m,(r,s)); its code is fixed by
// the pair of canonical masks of its two splits. Codes 0 to 11 put slot 0 in
// a cherry (partner 1, 2, 3, 4 in groups of three, middle slot ascending);
// 12 to 14 put slot 0 in the middle, ordered by the partner of slot 1.
constexpr std::array<std::array<std::uint8_t, 16>, 16> quintet_code_table = [] {
  std::array<std::array<std::uint8_t, 16>, 16> table{};
  for (auto& row : table) row.fill(no_code);
  constexpr std::uint8_t splits[15][2] = {{3, 7},   {5, 7},   {6, 7},   {3, 11}, {9, 11},
                                          {10, 11}, {5, 13},  {9, 13},  {12, 13}, {6, 14},
                                          {10, 14}, {12, 14}, {3, 12},  {5, 10}, {6, 9}};
  for (std::uint8_t code = 0; code < 15; ++code) table[splits[code][0]][splits[code][1]] = code;
  return table;
}();

// code[shape][swaps], from the two splits of each shape.
constexpr auto quintet_codes = codes_by_shape_and_swaps<5>(quintet_slot_bit, [](const std::array<unsigned, 2>& sides) {
  const std::uint8_t first = canonical_split(sides[0]);
  const std::uint8_t second = canonical_split(sides[1]);
  const std::uint8_t code = quintet_code_table[std::min(first, second)][std::max(first, second)];
  if (code == no_code) throw "two splits of a shape that no five-taxon tree has";
  return code;
});

}  // namespace

std::optional<TopologyCode> TreeLCA::retrieve_quintet_topology(TourPosition p0, TourPosition p1,
                                                               TourPosition p2, TourPosition p3,
                                                               TourPosition p4) const {
  const TourNeighbours<5> order = tour_neighbours<5>(*this, {p0, p1, p2, p3, p4});
  const std::uint8_t shape = induced_shape(order);
  if (shape == detail::unresolved_shape) return std::nullopt;
  return quintet_codes[shape][order.swaps];
}

}  // namespace torvane
