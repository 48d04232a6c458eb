#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "scoring/branch_quartets.hpp"
#include "sylvex/tree.hpp"
#include "workers/parallel_blocks.hpp"

namespace torvane {

// Cells per (tripartition, gene): the gene's resolved quartets of two taxa
// of part 0 and one each of parts 1 and 2 shown with the part-0 pair as a
// cherry, the same for part 1 and part 2, then all the gene's resolved
// quartets of coloured taxa.
inline constexpr std::size_t tripartition_quartet_fields = 4;

// Fills `counts` (tripartition-major) for every tripartition (colours 0, 1,
// 2 per taxon, `no_group` for none) and gene. Summed over the resolved nodes
// of a species tree, the first three fields count each gene quartet the tree
// shows twice (once at each end of its internal path). O(nodes · degree) per
// gene and tripartition.
Outcome count_tripartition_quartets(std::span<const sylvex::Tree> genes, const BranchGroups& tripartitions,
                                    std::span<std::int64_t> counts, const WorkControl& control);

}  // namespace torvane
