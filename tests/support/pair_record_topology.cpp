#include "support/pair_record_topology.hpp"

#include <array>
#include <cstdint>

#include "support/deepest_pair.hpp"
#include "support/inline_vector.hpp"
#include "sylvex/internal_error.hpp"
#include "topology/topology_codes.hpp"

namespace torvane {
namespace {

// The slot that stands for the first cherry, merged into one pseudo-taxon.
constexpr std::uint8_t merged_cherry_slot = 5;

// The ten slot pairs of five slots, in pair order, and the position of each
// pair in that order.
constexpr std::uint8_t pair_slots[10][2] = {{0, 1}, {0, 2}, {0, 3}, {0, 4}, {1, 2},
                                            {1, 3}, {1, 4}, {2, 3}, {2, 4}, {3, 4}};
constexpr std::array<std::array<std::uint8_t, 5>, 5> pair_index = [] {
  std::array<std::array<std::uint8_t, 5>, 5> index{};
  for (std::uint8_t k = 0; k < 10; ++k) index[pair_slots[k][0]][pair_slots[k][1]] = k;
  return index;
}();

}  // namespace

std::optional<TopologyCode> pair_record_quartet_topology(const TreeLCA& index,
                                                         const std::array<TourPosition, 4>& positions) {
  index.check_positions({positions[0], positions[1], positions[2], positions[3]});
  // The six slot pairs of four slots, in pair order.
  constexpr std::uint8_t quartet_pairs[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};
  InlineVector<PairRecord, 10> pairs;
  for (const auto& [i, j] : quartet_pairs) {
    const LcaResult lca = index.query_lca_unchecked(positions[i], positions[j]);
    pairs.push_back(PairRecord{i, j, lca.position, lca.depth});
  }
  const std::optional<SlotPair> cherry = select_deepest_pair(pairs.view(), index);
  if (!cherry) return std::nullopt;
  const std::uint8_t code =
      quartet_code_of_split(quartet_slot_bit(cherry->first_slot) | quartet_slot_bit(cherry->second_slot));
  if (code == no_code) throw sylvex::InternalError("Invalid bipartition");
  return code;
}

std::optional<TopologyCode> pair_record_quintet_topology(const TreeLCA& index,
                                                         const std::array<TourPosition, 5>& positions) {
  index.check_positions({positions[0], positions[1], positions[2], positions[3], positions[4]});

  InlineVector<PairRecord, 14> pairs;
  for (const auto& [i, j] : pair_slots) {
    const LcaResult lca = index.query_lca_unchecked(positions[i], positions[j]);
    pairs.push_back(PairRecord{i, j, lca.position, lca.depth});
  }
  const std::optional<SlotPair> first = select_deepest_pair(pairs.view(), index);
  if (!first) return std::nullopt;
  InlineVector<std::uint8_t, 2> splits;
  const unsigned cherry_mask = quintet_slot_bit(first->first_slot) | quintet_slot_bit(first->second_slot);
  splits.push_back(canonical_quintet_split(cherry_mask));

  // Collapse the first cherry into one pseudo-taxon at its LCA and solve the
  // remaining four-member problem the same way: the three pairs among the
  // other slots, in pair order, then each of them with the merged cherry.
  std::uint8_t others[3];
  std::size_t other_count = 0;
  for (std::uint8_t k = 0; k < 5; ++k) {
    if (k != first->first_slot && k != first->second_slot) others[other_count++] = k;
  }
  for (const std::uint8_t k : others) {
    // The cherry's LCA is a table entry, hence below column_count().
    const LcaResult lca = index.query_lca_unchecked(positions[k], first->lca_position);
    pairs.push_back(PairRecord{k, merged_cherry_slot, lca.position, lca.depth});
  }
  InlineVector<PairRecord, 6> remaining;
  remaining.push_back(pairs[pair_index[others[0]][others[1]]]);
  remaining.push_back(pairs[pair_index[others[0]][others[2]]]);
  remaining.push_back(pairs[pair_index[others[1]][others[2]]]);
  for (std::size_t k = 10; k < 13; ++k) remaining.push_back(pairs[k]);

  const std::optional<SlotPair> second = select_deepest_pair(remaining.view(), index);
  if (!second) return std::nullopt;
  const unsigned second_mask = second->second_slot == merged_cherry_slot
                                   ? cherry_mask | quintet_slot_bit(second->first_slot)
                                   : quintet_slot_bit(second->first_slot) | quintet_slot_bit(second->second_slot);
  splits.push_back(canonical_quintet_split(second_mask));
  const std::uint8_t code = quintet_code_of_splits(splits[0], splits[1]);
  if (code == no_code) throw sylvex::InternalError("Invalid bipartitions");
  return code;
}

}  // namespace torvane
