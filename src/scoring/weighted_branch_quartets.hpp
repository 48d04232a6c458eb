#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "workers/parallel_blocks.hpp"

namespace torvane {

// Gene trees as the weighted branch count reads them: per gene, its leaves'
// taxon ids and four leaf-by-leaf matrices of path sums over the tree read
// unrooted (row-major, the gene's leaf count squared): edges; the length
// factor exp(-length); log(1 - s) over branches of support s < 1; branches
// of support 1. A quartet ab|cd weighs the product of the factors of ab and
// cd (its pendant paths) times 1 - prod(1 - s) over its internal path, whose
// sums are half of P(a,c) + P(b,d) - P(a,b) - P(c,d) of each path sum P.
struct WeighedGenes {
  std::span<const std::int64_t> leaf_start;  // per gene, into taxa; one more entry at the end
  std::span<const std::int32_t> taxa;
  std::span<const std::int64_t> matrix_start;  // per gene, into the matrices; one more entry at the end
  std::span<const double> edges;
  std::span<const double> length_factor;
  std::span<const double> log_doubt;
  std::span<const double> certain;
  bool supports = true;
  bool lengths = true;
};

// Cells per (branch, gene) of the sums: the summed weights of the gene's
// one-per-group quartets it shows as AB|CD, AD|BC and AC|BD (groups coloured
// 0..3), then its one-per-group quartets, |A∩g|·|B∩g|·|C∩g|·|D∩g|.
inline constexpr std::size_t weighted_branch_fields = 4;

// Fills `sums` (branch, then gene, then the four fields) for colour rows of
// `taxon_count` cells a branch (4 for a taxon in no group), every quartet of
// every gene weighed: O(|A∩g|·|B∩g|·|C∩g|·|D∩g|) per gene and branch, the
// genes shared among control.threads workers (each gene's sums are its own,
// so they do not depend on the thread count).
Outcome weigh_branch_quartets(const WeighedGenes& genes, std::span<const std::uint8_t> colours, std::size_t taxon_count,
                              std::span<double> sums, const WorkControl& control);

}  // namespace torvane
