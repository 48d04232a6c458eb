#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "sylvex/tree.hpp"
#include "workers/parallel_blocks.hpp"

namespace torvane {

// The four groups around one branch of a species tree, as a colour per taxon
// id of the gene trees: 0 and 1 the branch's two child clades L and R, 2 its
// sister clade S, 3 the rest O, and `no_group` for a taxon in none.
inline constexpr std::uint8_t no_group = 4;

// Colours of `branch_count` branches, each a row of `taxon_count` cells.
struct BranchGroups {
  std::span<const std::uint8_t> colours;
  std::size_t branch_count = 0;
  std::size_t taxon_count = 0;
};

// Cells per (branch, gene) of the counts: the gene's resolved quartets of one
// taxon per group shown as LR|SO, as RS|LO and as LS|RO, then all its
// quartets of one taxon per group, |L∩g|·|R∩g|·|S∩g|·|O∩g|.
inline constexpr std::size_t branch_quartet_fields = 4;

// Fills `counts` (branch-major: branch, then gene, then the four fields) for
// every branch and gene. A quartet's two cherries meet at the two ends of its
// internal path; at each gene node, a cherry pair together in one part around
// the node with the other pair split over two other parts is one such end, so
// summing over nodes counts each resolved quartet twice and a star never:
// O(nodes · degree) per gene and branch.
Outcome count_branch_quartets(std::span<const sylvex::Tree> genes, const BranchGroups& groups,
                              std::span<std::int64_t> counts, const WorkControl& control);

}  // namespace torvane
