#include "batch/batch_kernels.hpp"

#include <array>

#include "batch/batch_kernel_body.hpp"
#include "topology/topology_codes.hpp"

namespace torvane {
namespace {

// The kernels' cherries must be the code table's two splits.
constexpr bool cherries_match_code_table() {
  constexpr std::uint8_t pair_slots[10][2] = {{0, 1}, {0, 2}, {0, 3}, {0, 4}, {1, 2},
                                              {1, 3}, {1, 4}, {2, 3}, {2, 4}, {3, 4}};
  for (std::uint8_t code = 0; code < 15; ++code) {
    std::uint8_t splits[2];
    for (std::size_t k = 0; k < 2; ++k) {
      const auto* slots = pair_slots[batch_kernel_body::quintet_cherries[code][k]];
      splits[k] = canonical_quintet_split(quintet_slot_bit(slots[0]) | quintet_slot_bit(slots[1]));
    }
    if (quintet_code_of_splits(splits[0], splits[1]) != code) return false;
  }
  return true;
}
static_assert(cherries_match_code_table());

struct Runnable {
  std::array<const BatchKernels*, 3> kernels{};
  std::size_t count = 0;
};

Runnable find_runnable() noexcept {
  Runnable found;
  found.kernels[found.count++] = &portable_batch_kernels;
#if defined(__x86_64__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) found.kernels[found.count++] = &avx2_batch_kernels;
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512cd")) {
    found.kernels[found.count++] = &avx512_batch_kernels;
  }
#endif
  return found;
}

const Runnable& runnable() noexcept {
  static const Runnable found = find_runnable();
  return found;
}

}  // namespace

const BatchKernels& fastest_batch_kernels() noexcept {
  return *runnable().kernels[runnable().count - 1];
}

std::span<const BatchKernels* const> runnable_batch_kernels() noexcept {
  return {runnable().kernels.data(), runnable().count};
}

}  // namespace torvane
