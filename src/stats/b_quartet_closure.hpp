#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "workers/parallel_blocks.hpp"

namespace torvane::stats {

// TINNIK's two inference rules, spread until nothing changes. Read per 5-set
// of taxa: three or four of its five quartets B make all five B; exactly two
// (those without x and without y) do when one of the three quartets with x
// and y is a T-quartet whose split does not pair x and y.
//
// Both spans hold one entry per 4-subset of the taxa 0..taxa-1, in
// colexicographic order (rank C(a,1) + C(b,2) + C(c,3) + C(d,4) of
// a < b < c < d). b: nonzero for a B-quartet; the rules set to 1 the entries
// they make B. split: for a T-quartet, the place (1 to 3) among its sorted
// four of the taxon its split pairs with the smallest; any other value pairs
// no two taxa. The closure is the least set that the rules leave unchanged,
// so it does not depend on the order of the work.
//
// The cost follows the B-quartets: each is looked at once, when it becomes B,
// against all its 5-sets at a time through bit sets over the fifth taxon.
// control.stop is asked now and then; stopped leaves b as it was.
Outcome spread_b_quartets(std::span<const std::int8_t> split, std::span<std::uint8_t> b, std::size_t taxa,
                          const WorkControl& control);

// The same closure over the rows of a table in any order: quartets holds
// row r's four taxa (distinct, below `taxa`) at 4 r, split[r] the row's split
// in its own column order (1 = 12|34, 2 = 13|24, 3 = 14|23; other values pair
// none), b[r] nonzero for a B-quartet. Needs each 4-subset of the taxa in one
// row: every_quartet_once is false, and b as it was, when a row does not name
// four distinct taxa below `taxa` or names a 4-subset another row has named,
// and when there are not as many rows as 4-subsets.
struct RowsSpread {
  Outcome outcome = Outcome::completed;
  bool every_quartet_once = true;
};
RowsSpread spread_b_quartet_rows(std::span<const std::int32_t> quartets, std::span<const std::int8_t> split,
                                 std::span<std::uint8_t> b, std::size_t taxa, const WorkControl& control);

// C(taxa, 4): how many entries the spans must hold.
std::size_t quartet_count(std::size_t taxa) noexcept;

}  // namespace torvane::stats
