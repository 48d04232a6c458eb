// The pair-row kernels for AVX-512 (BW): 32 lanes a register, lane masks in
// mask registers, counted with popcnt. Built with -mavx512f -mavx512bw
// -mpopcnt and only ever called when the processor has them.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "lca/pair_row_kernel_body.hpp"

namespace torvane {
namespace {

struct Avx512Lanes {
  using Vector = __m512i;
  using Mask = __mmask32;
  using Counter = std::uint64_t;
  static constexpr std::size_t width = 32;

  static Vector load(const std::uint16_t* cells) { return _mm512_loadu_si512(cells); }
  static Vector larger(Vector a, Vector b) { return _mm512_max_epi16(a, b); }
  static Mask greater(Vector a, Vector b) { return _mm512_cmpgt_epi16_mask(a, b); }
  static Mask both(Mask a, Mask b) { return _kand_mask32(a, b); }
  static Counter empty() { return 0; }
  static Counter tally(Counter counter, Mask mask) {
    return counter + static_cast<std::uint64_t>(_mm_popcnt_u32(_cvtmask32_u32(mask)));
  }
  static std::uint64_t total(Counter counter) { return counter; }
};

}  // namespace

const PairRowKernels avx512_pair_row_kernels = pair_row_kernel_body::kernels<Avx512Lanes>("avx512");

}  // namespace torvane
