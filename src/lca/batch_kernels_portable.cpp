// The pair-row kernels in portable C++: 8 lanes as a GCC vector type, which
// the compiler maps to whatever vector unit the target has (an SSE2 register
// on any x86-64).
#include <cstddef>
#include <cstdint>

#include "lca/batch_kernel_body.hpp"

namespace torvane {
namespace {

struct PortableLanes {
  using Vector = std::int16_t __attribute__((vector_size(16)));
  using Mask = Vector;
  using Counter = Vector;
  static constexpr std::size_t width = 8;

  static Vector load(const std::uint16_t* cells) {
    Vector v;
    __builtin_memcpy(&v, cells, sizeof v);
    return v;
  }
  static Vector larger(Vector a, Vector b) { return a > b ? a : b; }
  static Mask greater(Vector a, Vector b) { return a > b; }
  static Mask both(Mask a, Mask b) { return a & b; }
  static Counter empty() { return Vector{}; }
  // A true lane is -1; each lane counts to at most lanes / 8.
  static Counter tally(Counter counter, Mask mask) { return counter - mask; }
  static void totals(const Counter (&counters)[4], std::uint32_t (&sums)[4]) {
    for (std::size_t c = 0; c < 4; ++c) {
      sums[c] = 0;
      for (std::size_t i = 0; i < width; ++i) sums[c] += static_cast<std::uint16_t>(counters[c][i]);
    }
  }
};

}  // namespace

const BatchKernels portable_batch_kernels = batch_kernel_body::kernels<PortableLanes>("portable");

}  // namespace torvane
