// The pair-row kernels for AVX-512 (BW): 32 lanes a register, compares into
// mask registers, which a masked add counts into per-lane 16-bit counters.
// Built with -mavx512f -mavx512bw and only ever called when the processor
// has them.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "lca/pair_row_kernel_body.hpp"

namespace torvane {
namespace {

struct Avx512Lanes {
  using Vector = __m512i;
  using Mask = __mmask32;
  using Counter = __m512i;
  static constexpr std::size_t width = 32;

  static Vector load(const std::uint16_t* cells) { return _mm512_loadu_si512(cells); }
  static Vector larger(Vector a, Vector b) { return _mm512_max_epi16(a, b); }
  static Mask greater(Vector a, Vector b) { return _mm512_cmpgt_epi16_mask(a, b); }
  static Mask both(Mask a, Mask b) { return _kand_mask32(a, b); }
  static Counter empty() { return _mm512_setzero_si512(); }
  // Each lane counts to at most lanes / 32, far below 2^15.
  static Counter tally(Counter counter, Mask mask) {
    return _mm512_mask_add_epi16(counter, mask, counter, _mm512_set1_epi16(1));
  }
  static std::uint64_t total(Counter counter) {
    alignas(64) std::int32_t sums[16];
    _mm512_store_si512(sums, _mm512_madd_epi16(counter, _mm512_set1_epi16(1)));
    std::uint64_t sum = 0;
    for (const std::int32_t part : sums) sum += static_cast<std::uint32_t>(part);
    return sum;
  }
};

}  // namespace

const PairRowKernels avx512_pair_row_kernels = pair_row_kernel_body::kernels<Avx512Lanes>("avx512");

}  // namespace torvane
