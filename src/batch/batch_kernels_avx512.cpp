// The batch kernels for AVX-512 (F, BW, CD). Pair-row kernels: 32 wide or
// 64 narrow lanes a register, compares into mask registers, which a masked
// add counts into per-lane counters. In-tree kernels: 16 subsets a register, their
// ranks, table cells, codes and counts gathered and scattered, so that one
// tree's classification of many subsets runs without a branch. Built with
// -mavx512f -mavx512bw -mavx512cd and only ever called when the processor
// has them.
#include <immintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "batch/batch_kernel_body.hpp"

namespace torvane {
namespace {

struct Avx512Lanes {
  using Cell = std::uint16_t;
  using Vector = __m512i;
  using Mask = __mmask32;
  using Counter = __m512i;
  static constexpr Cell absent = 0x7FFF;
  static constexpr std::size_t width = 32;

  static Vector load(const Cell* cells) { return _mm512_loadu_si512(cells); }
  static Vector larger(Vector a, Vector b) { return _mm512_max_epi16(a, b); }
  static Mask greater(Vector a, Vector b) { return _mm512_cmpgt_epi16_mask(a, b); }
  static Mask both(Mask a, Mask b) { return _kand_mask32(a, b); }
  static Counter empty() { return _mm512_setzero_si512(); }
  // Each lane counts to at most lanes / 32, far below 2^15.
  static Counter tally(Counter counter, Mask mask) {
    return _mm512_mask_add_epi16(counter, mask, counter, _mm512_set1_epi16(1));
  }
  // Four counters summed together: pairs of lanes to 32 bits, the four
  // interleaved and added within each 128-bit quarter, then the quarters.
  static void totals(const Counter (&counters)[4], std::uint32_t (&sums)[4]) {
    const __m512i ones = _mm512_set1_epi16(1);
    const __m512i a = _mm512_madd_epi16(counters[0], ones), b = _mm512_madd_epi16(counters[1], ones);
    const __m512i c = _mm512_madd_epi16(counters[2], ones), d = _mm512_madd_epi16(counters[3], ones);
    const __m512i ab = _mm512_add_epi32(_mm512_unpacklo_epi32(a, b), _mm512_unpackhi_epi32(a, b));
    const __m512i cd = _mm512_add_epi32(_mm512_unpacklo_epi32(c, d), _mm512_unpackhi_epi32(c, d));
    const __m512i abcd = _mm512_add_epi32(_mm512_unpacklo_epi64(ab, cd), _mm512_unpackhi_epi64(ab, cd));
    const __m256i half = _mm256_add_epi32(_mm512_castsi512_si256(abcd), _mm512_extracti64x4_epi64(abcd, 1));
    const __m128i quarter = _mm_add_epi32(_mm256_castsi256_si128(half), _mm256_extracti128_si256(half, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sums), quarter);
  }
};

struct Avx512NarrowLanes {
  using Cell = std::uint8_t;
  using Vector = __m512i;
  using Mask = __mmask64;
  using Counter = __m512i;
  static constexpr Cell absent = 0x7F;
  static constexpr std::size_t width = 64;

  static Vector load(const Cell* cells) { return _mm512_loadu_si512(cells); }
  static Vector larger(Vector a, Vector b) { return _mm512_max_epi8(a, b); }
  static Mask greater(Vector a, Vector b) { return _mm512_cmpgt_epi8_mask(a, b); }
  static Mask both(Mask a, Mask b) { return _kand_mask64(a, b); }
  static Counter empty() { return _mm512_setzero_si512(); }
  // Each lane counts to at most lanes / 64, below 2^8.
  static Counter tally(Counter counter, Mask mask) {
    return _mm512_mask_add_epi8(counter, mask, counter, _mm512_set1_epi8(1));
  }
  static void totals(const Counter (&counters)[4], std::uint32_t (&sums)[4]) {
    for (std::size_t i = 0; i < 4; ++i) {
      // Sums of eight bytes each, in the eight 64-bit lanes.
      const __m512i eights = _mm512_sad_epu8(counters[i], _mm512_setzero_si512());
      sums[i] = static_cast<std::uint32_t>(_mm512_reduce_add_epi64(eights));
    }
  }
};

// The quintet tables of slot_order_topology.hpp widened to 32-bit entries,
// which a permute and a gather read.
constexpr auto quintet_shapes32 = [] {
  std::array<std::uint32_t, 32> wide{};
  for (std::size_t mask = 0; mask < 32; ++mask) wide[mask] = detail::quintet_order_tables.shape_of_mask[mask];
  return wide;
}();

constexpr auto quintet_columns32 = [] {
  constexpr auto& narrow = detail::quintet_order_tables.columns;
  std::array<std::uint32_t, 8 * detail::slot_orders<5>> wide{};
  for (std::size_t shape = 0; shape < 8; ++shape) {
    for (std::size_t order = 0; order < detail::slot_orders<5>; ++order) {
      wide[shape * detail::slot_orders<5> + order] = narrow[shape][order];
    }
  }
  return wide;
}();

// The sorting network of tour_neighbours.hpp, lane by lane.
template <std::size_t K>
[[gnu::always_inline]] inline void sort_lanes(__m512i (&keys)[K]) {
  static constexpr auto network = detail::sorting_network<K>();
  for (std::size_t e = 0; e < network.size(); ++e) {
    const __m512i first = keys[network[e].first];
    const __m512i second = keys[network[e].second];
    keys[network[e].first] = _mm512_min_epu32(first, second);
    keys[network[e].second] = _mm512_max_epu32(first, second);
  }
}

// The LCA depth of the members of ranks lo < hi, in the live lanes.
[[gnu::always_inline]] inline __m512i depths_between(const TaxonOrderTree& tree, __mmask16 live, __m512i lo,
                                                     __m512i hi) {
  const __m512i span = _mm512_or_si512(_mm512_sub_epi32(hi, lo), _mm512_set1_epi32(1));
  const __m512i level = _mm512_sub_epi32(_mm512_set1_epi32(31), _mm512_lzcnt_epi32(span));
  const __m512i row = _mm512_mullo_epi32(level, _mm512_set1_epi32(static_cast<int>(tree.width)));
  const __m512i left_cell = _mm512_add_epi32(row, lo);
  const __m512i right_cell =
      _mm512_sub_epi32(_mm512_add_epi32(row, hi), _mm512_sllv_epi32(_mm512_set1_epi32(1), level));
  const __m512i zero = _mm512_setzero_si512();
  const __m512i left = _mm512_mask_i32gather_epi32(zero, live, left_cell, tree.cells, 4);
  const __m512i right = _mm512_mask_i32gather_epi32(zero, live, right_cell, tree.cells, 4);
  return _mm512_min_epu32(left, right);
}

template <std::size_t K>
void subsets_in_tree(const TaxonOrderTree& tree, const SubsetBlock& block) {
  constexpr std::size_t columns = K == 4 ? quartet_columns : quintet_columns;
  constexpr int lacking_column = static_cast<int>(columns) - 1;
  const __m512i absent = _mm512_set1_epi32(-1);
  const __m512i seven = _mm512_set1_epi32(7);
  for (std::size_t s = 0; s < block.count; s += 16) {
    const std::size_t left = block.count - s < 16 ? block.count - s : 16;
    const auto active = static_cast<__mmask16>((1u << left) - 1);
    __m512i keys[K];
    __mmask16 lacking = 0;
    for (std::size_t k = 0; k < K; ++k) {
      const __m512i member = _mm512_maskz_loadu_epi32(active, block.members[k] + s);
      const __m512i rank = _mm512_mask_i32gather_epi32(absent, active, member, tree.rank, 4);
      lacking |= _mm512_cmpeq_epi32_mask(rank, absent);
      keys[k] = _mm512_or_si512(_mm512_slli_epi32(rank, 3), _mm512_set1_epi32(static_cast<int>(k)));
    }
    const auto live = static_cast<__mmask16>(active & ~lacking);
    sort_lanes(keys);
    __m512i depth[K - 1];
    for (std::size_t k = 0; k + 1 < K; ++k) {
      depth[k] = depths_between(tree, live, _mm512_srli_epi32(keys[k], 3), _mm512_srli_epi32(keys[k + 1], 3));
    }
    __m512i column;
    if constexpr (K == 4) {
      // The code is slot 0's partner less one: the slot it is paired with
      // in the outer pairs (tour indexes 0-1, 2-3) or the middle pair (1-2,
      // with 0-3 the other).
      const __m512i zero = _mm512_setzero_si512();
      __m512i slot[4];
      __mmask16 first[4];
      for (std::size_t k = 0; k < 4; ++k) {
        slot[k] = _mm512_and_si512(keys[k], seven);
        first[k] = _mm512_cmpeq_epi32_mask(slot[k], zero);
      }
      __m512i outer_partner = slot[2];
      outer_partner = _mm512_mask_mov_epi32(outer_partner, first[2], slot[3]);
      outer_partner = _mm512_mask_mov_epi32(outer_partner, first[1], slot[0]);
      outer_partner = _mm512_mask_mov_epi32(outer_partner, first[0], slot[1]);
      __m512i middle_partner = slot[0];
      middle_partner = _mm512_mask_mov_epi32(middle_partner, first[0], slot[3]);
      middle_partner = _mm512_mask_mov_epi32(middle_partner, first[2], slot[1]);
      middle_partner = _mm512_mask_mov_epi32(middle_partner, first[1], slot[2]);
      const __m512i outer = _mm512_max_epu32(depth[0], depth[2]);
      column = _mm512_set1_epi32(3);
      column =
          _mm512_mask_sub_epi32(column, _mm512_cmpgt_epu32_mask(depth[1], outer), middle_partner, _mm512_set1_epi32(1));
      column =
          _mm512_mask_sub_epi32(column, _mm512_cmplt_epu32_mask(depth[1], outer), outer_partner, _mm512_set1_epi32(1));
      column = _mm512_mask_mov_epi32(column, lacking, _mm512_set1_epi32(lacking_column));
    } else {
      // The slots at tour indexes 0 .. 3, as digits of base 5.
      __m512i order = _mm512_and_si512(keys[3], seven);
      for (std::size_t k = 3; k-- > 0;) {
        order = _mm512_add_epi32(_mm512_mullo_epi32(order, _mm512_set1_epi32(5)), _mm512_and_si512(keys[k], seven));
      }
      const __m512i d0 = depth[0], d1 = depth[1], d2 = depth[2], d3 = depth[3];
      const __mmask16 first_pair =
          _mm512_cmpgt_epu32_mask(d0, d1) | _mm512_cmpgt_epu32_mask(_mm512_min_epu32(d2, d3), d1);
      const __mmask16 second_pair = _mm512_cmpgt_epu32_mask(d1, _mm512_max_epu32(d0, d2));
      const __mmask16 third_pair = _mm512_cmpgt_epu32_mask(d2, _mm512_max_epu32(d1, d3));
      const __mmask16 last_pair =
          _mm512_cmpgt_epu32_mask(d3, d2) | _mm512_cmpgt_epu32_mask(_mm512_min_epu32(d0, d1), d2);
      const __mmask16 middle_three = _mm512_cmpgt_epu32_mask(_mm512_min_epu32(d1, d2), _mm512_max_epu32(d0, d3));
      __m512i mask = _mm512_maskz_mov_epi32(first_pair, _mm512_set1_epi32(1));
      mask = _mm512_mask_add_epi32(mask, second_pair, mask, _mm512_set1_epi32(2));
      mask = _mm512_mask_add_epi32(mask, third_pair, mask, _mm512_set1_epi32(4));
      mask = _mm512_mask_add_epi32(mask, last_pair, mask, _mm512_set1_epi32(8));
      mask = _mm512_mask_add_epi32(mask, middle_three, mask, _mm512_set1_epi32(16));
      // The 32-entry shape table sits in two registers.
      const __m512i shape = _mm512_permutex2var_epi32(_mm512_loadu_si512(quintet_shapes32.data()), mask,
                                                      _mm512_loadu_si512(quintet_shapes32.data() + 16));
      const __m512i entry = _mm512_add_epi32(
          _mm512_mullo_epi32(shape, _mm512_set1_epi32(static_cast<int>(detail::slot_orders<5>))), order);
      column = _mm512_mask_i32gather_epi32(_mm512_set1_epi32(lacking_column), live, entry, quintet_columns32.data(), 4);
    }
    // One count up in each active subset's column.
    for (std::size_t c = 0; c < columns; ++c) {
      std::uint32_t* cells = block.counts + c * block.count + s;
      const __mmask16 here = _mm512_mask_cmpeq_epi32_mask(active, column, _mm512_set1_epi32(static_cast<int>(c)));
      const __m512i counted = _mm512_maskz_loadu_epi32(active, cells);
      _mm512_mask_storeu_epi32(cells, active, _mm512_mask_add_epi32(counted, here, counted, _mm512_set1_epi32(1)));
    }
  }
}

}  // namespace

const BatchKernels avx512_batch_kernels{"avx512",
                                        InstructionSet::avx512,
                                        &batch_kernel_body::quartet_run<Avx512Lanes>,
                                        &batch_kernel_body::quintet_run<Avx512Lanes>,
                                        &batch_kernel_body::quartet_run<Avx512NarrowLanes>,
                                        &batch_kernel_body::quintet_run<Avx512NarrowLanes>,
                                        &subsets_in_tree<4>,
                                        &subsets_in_tree<5>,
                                        &weigh_rows_avx512,
                                        InstructionSet::avx512};

}  // namespace torvane
