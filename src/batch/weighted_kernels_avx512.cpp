// The weighing kernel for AVX-512 (F, DQ, VL): eight lanes a step in one
// register, two groups of four, compares into mask registers. Built without
// contracting multiplies and adds, so it rounds as the portable one does;
// only ever called when the processor has AVX-512.
#include "batch/weighted_kernel_body.hpp"

namespace torvane {

void weigh_rows_avx512(const WeightedLanes& lanes, QuartetWeighting weighting, const std::uint32_t* pair_rows,
                       std::size_t rows, std::size_t lane_begin, std::size_t lane_end, double* partial) {
  // Lengths alone weigh in the AVX2 build: on them this one ran no faster
  // (1KP on one core of an AMD family 26 processor: 1.45-1.67 s against
  // 1.42 s), where it ran 10-15% faster on supports and hybrid.
  if (weighting == QuartetWeighting::length) {
    return weigh_rows_avx2(lanes, weighting, pair_rows, rows, lane_begin, lane_end, partial);
  }
  weighted_kernel::weigh_rows<2 * weighted_lane_group>(lanes, weighting, pair_rows, rows, lane_begin, lane_end,
                                                       partial);
}

}  // namespace torvane
