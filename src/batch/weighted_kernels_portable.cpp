// The weighing kernel in portable C++ (two SSE2 registers a step on any x86-64).
#include "batch/weighted_kernel_body.hpp"

namespace torvane {

void weigh_rows_portable(const WeightedLanes& lanes, QuartetWeighting weighting, const std::uint32_t* pair_rows,
                         std::size_t rows, std::size_t lane_begin, std::size_t lane_end, double* partial) {
  weighted_kernel::weigh_rows<weighted_lane_group>(lanes, weighting, pair_rows, rows, lane_begin, lane_end, partial);
}

}  // namespace torvane
