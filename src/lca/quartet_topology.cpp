#include <cstdint>

#include "lca/deepest_pair.hpp"
#include "lca/inline_vector.hpp"
#include "lca/tree_lca.hpp"
#include "sylvex/internal_error.hpp"

namespace torvane {
namespace {

// Slot s is bit 3 - s; the canonical side of a split is the one without slot 0.
constexpr unsigned quartet_slot_bit(unsigned slot) { return 1u << (3 - slot); }

TopologyCode quartet_code_of_split(unsigned mask) {
  const unsigned canonical = std::min(mask, mask ^ 15u);
  switch (canonical) {
    case 3:  // c d
      return 0;
    case 5:  // b d
      return 1;
    case 6:  // b c
      return 2;
    default:
      throw sylvex::InternalError("Invalid bipartition");
  }
}

}  // namespace

std::optional<TopologyCode> TreeLCA::retrieve_quartet_topology(TourPosition a, TourPosition b,
                                                               TourPosition c,
                                                               TourPosition d) const {
  check_positions({a, b, c, d});
  const TourPosition positions[4] = {a, b, c, d};
  // The six slot pairs of four slots, in pair order.
  constexpr std::uint8_t pair_slots[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};
  InlineVector<PairRecord, 10> pairs;
#pragma GCC unroll 6
  for (const auto& [i, j] : pair_slots) {
    const LcaResult lca = query_lca_unchecked(positions[i], positions[j]);
    pairs.push_back(PairRecord{i, j, lca.position, lca.depth});
  }
  const std::optional<SlotPair> cherry = select_deepest_pair(pairs.view(), *this);
  if (!cherry) return std::nullopt;
  return quartet_code_of_split(quartet_slot_bit(cherry->first_slot) |
                               quartet_slot_bit(cherry->second_slot));
}

}  // namespace torvane
