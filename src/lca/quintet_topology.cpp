#include <array>
#include <cstdint>

#include "lca/deepest_pair.hpp"
#include "lca/inline_vector.hpp"
#include "lca/tree_lca.hpp"
#include "sylvex/internal_error.hpp"

namespace torvane {
namespace {

// The slot that stands for the first cherry, merged into one pseudo-taxon.
constexpr std::uint8_t merged_cherry_slot = 5;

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

TopologyCode quintet_code_of_splits(std::uint8_t first, std::uint8_t second) {
  const std::uint8_t lo = std::min(first, second);
  const std::uint8_t hi = std::max(first, second);
  const std::uint8_t code = hi < 16 ? quintet_code_table[lo][hi] : no_code;
  if (code == no_code) throw sylvex::InternalError("Invalid bipartitions");
  return code;
}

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

std::optional<TopologyCode> TreeLCA::retrieve_quintet_topology(TourPosition p0, TourPosition p1,
                                                               TourPosition p2, TourPosition p3,
                                                               TourPosition p4) const {
  check_positions({p0, p1, p2, p3, p4});
  const TourPosition positions[5] = {p0, p1, p2, p3, p4};

  InlineVector<PairRecord, 14> pairs;
#pragma GCC unroll 10
  for (const auto& [i, j] : pair_slots) {
    const LcaResult lca = query_lca_unchecked(positions[i], positions[j]);
    pairs.push_back(PairRecord{i, j, lca.position, lca.depth});
  }
  const std::optional<SlotPair> first = select_deepest_pair(pairs.view(), *this);
  if (!first) return std::nullopt;
  InlineVector<std::uint8_t, 2> splits;
  const unsigned cherry_mask = quintet_slot_bit(first->first_slot) | quintet_slot_bit(first->second_slot);
  splits.push_back(canonical_split(cherry_mask));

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
    const LcaResult lca = query_lca_unchecked(positions[k], first->lca_position);
    pairs.push_back(PairRecord{k, merged_cherry_slot, lca.position, lca.depth});
  }
  InlineVector<PairRecord, 6> remaining;
  remaining.push_back(pairs[pair_index[others[0]][others[1]]]);
  remaining.push_back(pairs[pair_index[others[0]][others[2]]]);
  remaining.push_back(pairs[pair_index[others[1]][others[2]]]);
  for (std::size_t k = 10; k < 13; ++k) remaining.push_back(pairs[k]);

  const std::optional<SlotPair> second = select_deepest_pair(remaining.view(), *this);
  if (!second) return std::nullopt;
  const unsigned second_mask =
      second->second_slot == merged_cherry_slot
          ? cherry_mask | quintet_slot_bit(second->first_slot)
          : quintet_slot_bit(second->first_slot) | quintet_slot_bit(second->second_slot);
  splits.push_back(canonical_split(second_mask));
  return quintet_code_of_splits(splits[0], splits[1]);
}

}  // namespace torvane
