#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace torvane::stats {

// The six pairs of a quartet's four slots, each with the split (0: 12|34,
// 1: 13|24, 2: 14|23) that keeps the pair together.
struct SlotPair {
  std::size_t first;
  std::size_t second;
  std::size_t split;
};
inline constexpr SlotPair slot_pairs[6] = {{0, 1, 0}, {2, 3, 0}, {0, 2, 1}, {1, 3, 1}, {0, 3, 2}, {1, 2, 2}};

// Adds, for every quartet i (ids[4 i .. 4 i + 3], taxon ids mapped through
// `places` to places 0..taxa-1) and every pair of its slots,
// weights[split * states + state[i]] into sums[place(first) * taxa +
// place(second)], the split being the one that keeps the pair together.
// The caller has checked every id, place and state. The weights used are
// whole numbers and halves, whose sums are exact in any order.
void add_quartet_pair_sums(std::span<const std::int32_t> ids, std::span<const std::int32_t> places,
                           std::span<const std::uint8_t> state, std::span<const double> weights, std::size_t states,
                           std::size_t taxa, std::span<double> sums);

}  // namespace torvane::stats
