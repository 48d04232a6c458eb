/*
 * Numbers distinct rows through a hash table: each row is normalised, reduced to its bit pattern
 * and probed for, and a miss appends to keys and rows together. Slots store only indices into
 * keys, so a grown table can be refilled from keys.
 */
#include "stats/distinct_rows.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <functional>

namespace torvane::stats {
namespace {

using Key = std::array<std::uint64_t, 3>;

// Each step is invertible, so different inputs give different outputs; the shifts carry high bits
// down to the low ones that the mask keeps.
std::uint64_t mix(std::uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ULL;
  return x ^ (x >> 33);
}

std::uint64_t hash_of(const Key& key) { return mix(key[0] ^ mix(key[1] ^ mix(key[2]))); }

}  // namespace

// Appends to rows without clearing it, so the indices in inverse fit only if rows arrives empty.
void distinct_rows(std::span<const double> counts, bool sort_descending, std::vector<double>& rows,
                   std::span<std::int64_t> inverse) {
  const std::size_t k = counts.size() / 3;
  // Open addressing on a power-of-two table kept at most half full; slots
  // hold 1 + the index of a distinct row, 0 for empty.
  std::vector<std::int64_t> slots(1024, 0);
  std::vector<Key> keys;
  std::size_t mask = slots.size() - 1;
  const auto place = [&](const Key& key, std::int64_t index) {
    std::size_t slot = hash_of(key) & mask;
    while (slots[slot] != 0) slot = (slot + 1) & mask;
    slots[slot] = index + 1;
  };
  for (std::size_t row = 0; row < k; ++row) {
    // -0.0 + 0.0 gives 0.0, so both zeros share one bit pattern.
    std::array<double, 3> values = {counts[3 * row] + 0.0, counts[3 * row + 1] + 0.0, counts[3 * row + 2] + 0.0};
    if (sort_descending) std::sort(values.begin(), values.end(), std::greater<>());
    const Key key = {std::bit_cast<std::uint64_t>(values[0]), std::bit_cast<std::uint64_t>(values[1]),
                     std::bit_cast<std::uint64_t>(values[2])};
    std::size_t slot = hash_of(key) & mask;
    std::int64_t found = -1;
    while (slots[slot] != 0) {
      if (keys[static_cast<std::size_t>(slots[slot] - 1)] == key) {
        found = slots[slot] - 1;
        break;
      }
      slot = (slot + 1) & mask;
    }
    if (found < 0) {
      found = static_cast<std::int64_t>(keys.size());
      keys.push_back(key);
      rows.insert(rows.end(), values.begin(), values.end());
      slots[slot] = found + 1;
      // The 513th distinct row takes 1024 slots to 2048; mask must change before place runs, which
      // reads it.
      if (2 * keys.size() > slots.size()) {
        slots.assign(2 * slots.size(), 0);
        mask = slots.size() - 1;
        for (std::size_t i = 0; i < keys.size(); ++i) place(keys[i], static_cast<std::int64_t>(i));
      }
    }
    inverse[row] = found;
  }
}

}  // namespace torvane::stats
