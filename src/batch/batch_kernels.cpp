#include "batch/batch_kernels.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <vector>

#include "batch/batch_kernel_body.hpp"
#include "cpu/instruction_sets.hpp"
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
  const BatchKernels* fastest = nullptr;
};

// Pair rows of random depths, wide and narrow, for timing the run kernels on
// the same work: `count` quartets or quintets of `lanes` trees each.
template <class Cell>
struct TimingRows {
  // Few enough lanes that no signed 8-bit lane counter of any kernel passes
  // 127 (the portable one has 16 lanes a vector), many enough quartets to time.
  static constexpr std::size_t lanes = 1024;
  static constexpr std::size_t count = 64;
  std::vector<Cell> fixed;   // six rows that every quartet or quintet shares
  std::vector<Cell> moving;  // four rows per step, `lanes` apart

  TimingRows() : fixed(6 * lanes), moving(4 * count * lanes) {
    std::uint32_t state = 0x9E3779B9u;
    auto depth = [&state] {
      state = state * 1664525u + 1013904223u;
      return static_cast<Cell>((state >> 24) % 100);
    };
    for (Cell& cell : fixed) cell = depth();
    for (Cell& cell : moving) cell = depth();
  }
  const Cell* row(std::size_t k) const { return fixed.data() + k * lanes; }
  const Cell* steps(std::size_t k) const { return moving.data() + k * count * lanes; }
  QuartetRowsOf<Cell> quartets() const { return {row(0), row(1), row(2), steps(0), steps(1), steps(2)}; }
  QuintetRowsOf<Cell> quintets() const {
    return {row(0), row(1), row(2), row(3), row(4), row(5), steps(0), steps(1), steps(2), steps(3)};
  }
};

// The least time of a few repeats of one call, in nanoseconds.
template <class Call>
double least_time(Call&& call) {
  call();  // warm: the first wide instructions may run slowly while the core powers them up
  double least = 1e300;
  for (int repeat = 0; repeat < 5; ++repeat) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 4; ++i) call();
    const double took = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    least = took < least ? took : least;
  }
  return least;
}

// The time one set of kernels takes over the four run shapes, which is what
// the tables spend their time in. Wider is not always faster: on some cores
// 512-bit instructions lower the clock more than they gain.
double run_time(const BatchKernels& kernels) {
  static const TimingRows<std::uint16_t> wide;
  static const TimingRows<std::uint8_t> narrow;
  constexpr std::size_t lanes = TimingRows<std::uint8_t>::lanes;
  constexpr std::size_t count = TimingRows<std::uint8_t>::count;
  std::vector<std::int64_t> out(count * quintet_columns);
  return least_time([&] { kernels.quartet_run(wide.quartets(), count, lanes, lanes, lanes, out.data()); }) +
         least_time([&] { kernels.quintet_run(wide.quintets(), count, lanes, lanes, lanes, out.data()); }) +
         least_time([&] { kernels.narrow_quartet_run(narrow.quartets(), count, lanes, lanes, lanes, out.data()); }) +
         least_time([&] { kernels.narrow_quintet_run(narrow.quintets(), count, lanes, lanes, lanes, out.data()); });
}

Runnable find_runnable() {
  Runnable found;
  found.kernels[found.count++] = &portable_batch_kernels;
#if defined(TORVANE_X86_KERNELS)
  if (may_use(InstructionSet::avx2)) found.kernels[found.count++] = &avx2_batch_kernels;
  if (may_use(InstructionSet::avx512)) found.kernels[found.count++] = &avx512_batch_kernels;
#endif
  found.fastest = found.kernels[0];
  double fastest_time = 1e300;
  for (std::size_t k = 0; k < found.count; ++k) {
    const double time = run_time(*found.kernels[k]);
    if (time < fastest_time) {
      fastest_time = time;
      found.fastest = found.kernels[k];
    }
  }
  return found;
}

const Runnable& runnable() {
  static const Runnable found = find_runnable();
  return found;
}

}  // namespace

const BatchKernels& fastest_batch_kernels() { return *runnable().fastest; }

std::span<const BatchKernels* const> runnable_batch_kernels() { return {runnable().kernels.data(), runnable().count}; }

}  // namespace torvane
