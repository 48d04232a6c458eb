#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

#include "lca/tree_lca.hpp"

namespace torvane {

// Quartet splits as masks over argument slots, slot s being bit 3 - s; the
// canonical side of a split is the one without slot 0.
constexpr unsigned quartet_slot_bit(unsigned slot) { return 1u << (3 - slot); }

inline constexpr std::uint8_t no_code = 0xFF;

// ab|cd = 0, ac|bd = 1, ad|bc = 2, by the canonical side cd, bd or bc;
// no_code for a mask that is not two slots against two.
constexpr std::uint8_t quartet_code_of_split(unsigned mask) {
  switch (std::min(mask, mask ^ 15u)) {
    case 3:
      return 0;
    case 5:
      return 1;
    case 6:
      return 2;
    default:
      return no_code;
  }
}

// Quintet splits: slot s is bit 4 - s; canonical sides (without slot 0) are
// below 16.
constexpr unsigned quintet_slot_bit(unsigned slot) { return 1u << (4 - slot); }
constexpr std::uint8_t canonical_quintet_split(unsigned mask) {
  return static_cast<std::uint8_t>(std::min(mask, mask ^ 31u));
}

// Every resolved five-taxon tree is ((p,q),m,(r,s)); its code is fixed by the
// canonical masks (lo, hi) of its two splits. Codes 0 to 11 put slot 0 in a
// cherry (partner 1, 2, 3, 4 in groups of three, middle slot ascending); 12
// to 14 put slot 0 in the middle, ordered by the partner of slot 1.
inline constexpr std::uint8_t quintet_splits[15][2] = {{3, 7},   {5, 7},   {6, 7},  {3, 11},  {9, 11},
                                                       {10, 11}, {5, 13},  {9, 13}, {12, 13}, {6, 14},
                                                       {10, 14}, {12, 14}, {3, 12}, {5, 10},  {6, 9}};

inline constexpr std::array<std::array<std::uint8_t, 16>, 16> quintet_code_table = [] {
  std::array<std::array<std::uint8_t, 16>, 16> table{};
  for (auto& row : table) row.fill(no_code);
  for (std::uint8_t code = 0; code < 15; ++code) table[quintet_splits[code][0]][quintet_splits[code][1]] = code;
  return table;
}();

// The code of two canonical quintet splits in either order; no_code for a
// pair that no five-taxon tree has.
constexpr std::uint8_t quintet_code_of_splits(std::uint8_t first, std::uint8_t second) {
  const std::uint8_t lo = std::min(first, second);
  const std::uint8_t hi = std::max(first, second);
  return hi < 16 ? quintet_code_table[lo][hi] : no_code;
}

}  // namespace torvane
