#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>

#include "batch/weighted_lanes.hpp"
#include "lca/indexed_load.hpp"
#include "sylvex/byte_source.hpp"
#include "sylvex/taxon_set.hpp"
#include "sylvex/tree_reader.hpp"
#include "workers/parallel_blocks.hpp"

namespace torvane {

// What the weighing saw of the trees' branches, for telling supports read on
// the wrong scale, or not read at all, from what was meant.
struct WeightReport {
  std::uint64_t branches = 0;  // internal branches, read unrooted
  std::uint64_t supports = 0;  // of them, with a label read as a support
  std::uint64_t in_range = 0;  // of those, within [support_low, support_high]
  // Over the supports read; NaN while there is none.
  double min_support = std::numeric_limits<double>::quiet_NaN();
  double max_support = std::numeric_limits<double>::quiet_NaN();
  std::uint64_t negative_lengths = 0;  // branches of a negative length, weighed as 0
};

// How a tree that resolves a quartet ab|cd weighs it (Zhang & Mirarab 2022,
// the weightings of weighted ASTRAL and TREE-QMC). In the tree restricted to
// the four taxa an internal path joins the two cherries and each taxon hangs
// from it by a pendant path:
// - support: 1 - prod(1 - s) over the branches of the internal path, s the
//   branch support scaled to [0, 1]: the chance that one of them is right;
// - length: exp(-L), L the summed lengths of the four pendant paths, each
//   added up branch by branch, so a long branch elsewhere loses none of it;
// - hybrid: the product of the two.
// Trees are read unrooted, as those tools read them: the two branches below
// a root of degree two are one branch, of their summed length and of the
// larger of their supports (when one of them ends in a leaf, the joined
// branch is that leaf's pendant branch, on no internal path). Every weight is
// in [0, 1]. (QuartetWeighting is declared with the kernel's lanes.)
struct WeightOptions {
  QuartetWeighting weighting = QuartetWeighting::hybrid;
  // A support in [low, high] scales to (s - low) / (high - low); one that is
  // missing or outside counts as 0. Both finite, with a finite high - low > 0.
  double support_low = 0.0;
  double support_high = 100.0;
  // Lengths: a missing or NaN one counts as 0, and so does a negative one
  // (counted in the report); an infinite one weighs every path through it 0.
  // Where the weighing writes its report once it has read every tree; may be null.
  WeightReport* report = nullptr;
};

// Whether [low, high] is a support range the weighing takes: finite bounds,
// low < high, and a finite width.
bool valid_support_range(double low, double high) noexcept;

// Every quartet of `taxa`, in quartet_table's order from rank first_rank,
// weighted, over the trees of `text`, read one block at a time and dropped
// once weighed: `members` as quartet_table writes them, `out` rows of
// weighted_quartet_columns, zero on entry. Each row adds its trees in the
// order of the text, so the doubles do not depend on the thread count.
// `names` and the failures are those of stream_quartet_table; the reading
// options must contract nothing (supports are read from the text, of the
// field read.parse.support_field names). Returns Outcome::stopped when
// control.stop asked to stop.
Outcome stream_weighted_quartet_table(sylvex::ByteSource& text, const sylvex::ReadOptions& read,
                                      const sylvex::TaxonSet& names, std::span<const std::uint32_t> taxa,
                                      std::uint64_t first_rank, std::span<std::int32_t> members, std::span<double> out,
                                      const WeightOptions& weights, const WorkControl& control, const StopCheck& stop);

// The same for listed quartets: `subsets` holds rows of four distinct
// collection ids of `names`, `out` a row of weighted_quartet_columns each.
Outcome stream_weighted_quartets(sylvex::ByteSource& text, const sylvex::ReadOptions& read,
                                 const sylvex::TaxonSet& names, std::span<const std::uint32_t> subsets,
                                 std::span<double> out, const WeightOptions& weights, const WorkControl& control,
                                 const StopCheck& stop);

}  // namespace torvane
