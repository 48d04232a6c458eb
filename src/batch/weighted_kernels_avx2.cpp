// The weighing kernel for AVX2 (one register a step). Built with -mavx2 and
// without FMA, so it rounds as the portable one does; only ever called when
// the processor has AVX2.
#include "batch/weighted_kernel_body.hpp"

namespace torvane {

void weigh_rows_avx2(const WeightedLanes& lanes, QuartetWeighting weighting, const std::uint32_t* pair_rows,
                     std::size_t rows, std::size_t lane_begin, std::size_t lane_end, double* partial) {
  weighted_kernel::weigh_rows<weighted_lane_group>(lanes, weighting, pair_rows, rows, lane_begin, lane_end, partial);
}

}  // namespace torvane
