#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "support/node_counter.hpp"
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
// the edge count, never a branch-length sum; nodes are told apart by node id
// because one node has several tour positions.
//
// Counting only the records at the final maximum gives the same answer as
// counting from each new maximum on, and needs the node ids of those records
// alone. Inline: it runs twice per tree in a quintet tally.
inline std::optional<SlotPair> select_deepest_pair(std::span<const PairRecord> records,
                                                   const TreeLCA& index) {
  if (records.empty() || records.size() > max_selected_records) [[unlikely]] {
    throw sylvex::InternalError("Deepest-pair selection over " + std::to_string(records.size()) +
                                " records");
  }
  std::size_t best = 0;
  for (std::size_t i = 1; i < records.size(); ++i) {
    if (records[i].lca_depth > records[best].lca_depth) best = i;
  }
  const std::uint32_t maximum = records[best].lca_depth;
  NodeCounter<max_selected_records> nodes_at_maximum;
  for (std::size_t i = best; i < records.size(); ++i) {
    if (records[i].lca_depth != maximum) continue;
    const std::uint32_t position = records[i].lca_position;
    sylvex::check_index(position, index.euler_tour.size());
    nodes_at_maximum.increment(index.euler_tour[position]);
  }
  if (nodes_at_maximum.has_repeat()) return std::nullopt;
  return SlotPair{records[best].first_slot, records[best].second_slot, records[best].lca_position};
}

}  // namespace torvane
