#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace torvane {

// The k-subsets of n items, numbered from 0 in lexicographic order of their
// ascending members: (0,1,2,3), (0,1,2,4), ... Ranks are 64-bit, so a table
// of every quartet of thousands of taxa has one number per row.

// C(n, k), or nothing when it does not fit below 2^63.
std::optional<std::uint64_t> subset_count(std::uint64_t n, std::uint64_t k);

// The members of the subset of rank `rank` (below C(n, members.size())),
// ascending, into `members`.
void unrank_subset(std::uint64_t rank, std::uint32_t n, std::span<std::uint32_t> members);

// Steps `members` to the subset of the next rank; false after the last one.
bool next_subset(std::span<std::uint32_t> members, std::uint32_t n) noexcept;

}  // namespace torvane
