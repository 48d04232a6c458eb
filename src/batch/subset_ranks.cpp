#include "batch/subset_ranks.hpp"

#include "sylvex/internal_error.hpp"

namespace torvane {

std::optional<std::uint64_t> subset_count(std::uint64_t n, std::uint64_t k) {
  if (k > n) return 0;
  if (k > n - k) k = n - k;
  // C(n, i) from C(n, i - 1): each product divides exactly, and 128 bits
  // hold any product of a value below 2^63 with n.
  __extension__ using Wide = unsigned __int128;
  Wide count = 1;
  for (std::uint64_t i = 1; i <= k; ++i) {
    count = count * (n - k + i) / i;
    if (count >= (Wide{1} << 63)) return std::nullopt;
  }
  return static_cast<std::uint64_t>(count);
}

void unrank_subset(std::uint64_t rank, std::uint32_t n, std::span<std::uint32_t> members) {
  const std::size_t k = members.size();
  std::uint32_t next = 0;
  for (std::size_t slot = 0; slot < k; ++slot) {
    const std::uint64_t remaining = k - slot - 1;
    // Skip every first member whose subsets all rank below `rank`.
    for (;; ++next) {
      if (next >= n) throw sylvex::InternalError("Subset rank beyond the last subset");
      const std::optional<std::uint64_t> starting_here = subset_count(n - next - 1, remaining);
      if (!starting_here) throw sylvex::InternalError("Subset count beyond 64 bits");
      if (rank < *starting_here) break;
      rank -= *starting_here;
    }
    members[slot] = next++;
  }
}

bool next_subset(std::span<std::uint32_t> members, std::uint32_t n) noexcept {
  const std::size_t k = members.size();
  // The last member that can still move right; everything after it follows.
  std::size_t slot = k;
  while (slot > 0 && members[slot - 1] == n - k + slot - 1) --slot;
  if (slot == 0) return false;
  std::uint32_t value = ++members[slot - 1];
  for (std::size_t i = slot; i < k; ++i) members[i] = ++value;
  return true;
}

}  // namespace torvane
