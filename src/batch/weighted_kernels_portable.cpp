// The weighing kernel in portable C++ (two SSE2 registers a step on any x86-64).
#include "batch/weighted_kernel_body.hpp"

namespace torvane {

void weigh_rows_portable(const WeightedBlock& block, QuartetWeighting weighting,
                         std::span<const std::uint32_t> pair_rows, std::size_t lane_begin, std::size_t lane_end,
                         double* partial) {
  weighted_kernel::weigh_rows(block, weighting, pair_rows, lane_begin, lane_end, partial);
}

}  // namespace torvane
