#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "lca/tree_lca.hpp"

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

// The first record of maximal LCA depth, or nothing when an LCA node of that
// depth is shared by two or more records: three or more of the taxa branch
// apart at one node there, so the deepest cherry is not resolved. Depth is
// the edge count, never a branch-length sum; nodes are told apart by node id
// because one node has several tour positions.
std::optional<SlotPair> select_deepest_pair(std::span<const PairRecord> records,
                                            const TreeLCA& index);

}  // namespace torvane
