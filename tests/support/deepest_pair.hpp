#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "lca/tree_lca.hpp"
#include "sylvex/internal_error.hpp"

namespace torvane {

// Two argument slots and where their LCA lies in the tour.
struct PairRecord {
  std::uint8_t first_slot;
  std::uint8_t second_slot;
  std::uint32_t lca_position;
  std::uint32_t lca_depth;
};

struct SlotPair {
  std::uint8_t first_slot;
  std::uint8_t second_slot;
  std::uint32_t lca_position;
};

// The most records any selection sees: the ten pairs of five slots.
inline constexpr std::size_t max_selected_records = 10;

// The first record of maximal LCA depth, or nothing when an LCA node of that
// depth is shared by two or more records: three or more of the taxa branch
// apart at one node there, so the deepest cherry is not resolved. Depth is
// the edge count, never a branch-length sum. One node has several positions,
// so two records of that depth share their node exactly when the LCA of
// their two positions lies no higher.
//
// Counting only the records at the final maximum gives the same answer as
// counting from each new maximum on. Inline: it runs twice per tree in a
// quintet tally.
inline std::optional<SlotPair> select_deepest_pair(std::span<const PairRecord> records, const TreeLCA& index) {
  if (records.empty() || records.size() > max_selected_records) [[unlikely]] {
    throw sylvex::InternalError("Deepest-pair selection over " + std::to_string(records.size()) + " records");
  }
  std::size_t best = 0;
  for (std::size_t i = 1; i < records.size(); ++i) {
    if (records[i].lca_depth > records[best].lca_depth) best = i;
  }
  const std::uint32_t maximum = records[best].lca_depth;
  for (std::size_t i = best; i < records.size(); ++i) {
    if (records[i].lca_depth != maximum) continue;
    for (std::size_t j = i + 1; j < records.size(); ++j) {
      if (records[j].lca_depth != maximum) continue;
      if (index.query_lca(records[i].lca_position, records[j].lca_position).depth == maximum) return std::nullopt;
    }
  }
  return SlotPair{records[best].first_slot, records[best].second_slot, records[best].lca_position};
}

}  // namespace torvane
