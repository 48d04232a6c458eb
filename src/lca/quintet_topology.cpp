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

}  // namespace

std::optional<TopologyCode> TreeLCA::retrieve_quintet_topology(TourPosition p0, TourPosition p1,
                                                               TourPosition p2, TourPosition p3,
                                                               TourPosition p4) const {
  check_positions({p0, p1, p2, p3, p4});
  const TourPosition positions[5] = {p0, p1, p2, p3, p4};

  InlineVector<PairRecord, 14> pairs;
  for (std::uint8_t i = 0; i < 5; ++i) {
    for (std::uint8_t j = i + 1; j < 5; ++j) {
      const LcaResult lca = query_lca_unchecked(positions[i], positions[j]);
      pairs.push_back(PairRecord{i, j, lca.position, lca.depth});
    }
  }
  const std::optional<SlotPair> first = select_deepest_pair(pairs.view(), *this);
  if (!first) return std::nullopt;
  InlineVector<std::uint8_t, 2> splits;
  const unsigned cherry_mask = quintet_slot_bit(first->first_slot) | quintet_slot_bit(first->second_slot);
  splits.push_back(canonical_split(cherry_mask));

  // Collapse the first cherry into one pseudo-taxon at its LCA and solve the
  // remaining four-member problem the same way.
  const auto outside_cherry = [&first](std::uint8_t slot) {
    return slot != first->first_slot && slot != first->second_slot;
  };
  for (std::uint8_t k = 0; k < 5; ++k) {
    if (!outside_cherry(k)) continue;
    // The cherry's LCA is a table entry, hence below column_count().
    const LcaResult lca = query_lca_unchecked(positions[k], first->lca_position);
    pairs.push_back(PairRecord{k, merged_cherry_slot, lca.position, lca.depth});
  }
  InlineVector<PairRecord, 6> remaining;
  for (const PairRecord& record : pairs) {
    if (outside_cherry(record.first_slot) && outside_cherry(record.second_slot)) {
      remaining.push_back(record);
    }
  }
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
