#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "batch/batch_kernels.hpp"
#include "lca/tree_collection_with_lca.hpp"
#include "workers/parallel_blocks.hpp"

namespace torvane {

// Tallies of many subsets at once, over every tree of a collection. A
// subset is a row of 4 (or 5) distinct collection taxon ids in slot order,
// which the caller has checked. Output rows follow the subsets, each
// quartet_columns (quintet_columns) counts: the codes, then the trees that
// hold all the taxa but leave them unresolved, then the trees that lack one,
// so a row sums to the number of trees. Code columns equal the single-subset
// tallies of the same taxa. The results do not depend on the thread count.
//
// Each function returns Outcome::stopped, with the output incomplete, when
// control.stop asked it to stop.

// How a call chooses between reading pair depth rows (pair_depth_rows.hpp)
// and classifying each tree on its own; `automatic` picks by the work each
// needs, the others force one route (for tests and benchmarks).
enum class BatchRoute { automatic, pair_rows, per_tree };

struct BatchOptions {
  WorkControl control;
  BatchRoute route = BatchRoute::automatic;
  const BatchKernels* kernels = nullptr;  // nullptr: chosen_batch_kernels()
};

// `out` holds subsets.size() / 4 rows of quartet_columns, zero on entry.
Outcome tally_quartet_subsets(const TreeCollectionWithLCA& collection, std::span<const std::uint32_t> subsets,
                              std::span<std::int64_t> out, const BatchOptions& options);
Outcome tally_quintet_subsets(const TreeCollectionWithLCA& collection, std::span<const std::uint32_t> subsets,
                              std::span<std::int64_t> out, const BatchOptions& options);

// Row i: coalescence_times_by_topology of subset i, the same doubles.
// `out` holds subsets.size() / 5 rows of 165.
Outcome coalescence_profile_subsets(const TreeCollectionWithLCA& collection, std::span<const std::uint32_t> subsets,
                                    std::span<double> out, const BatchOptions& options);

// Every 4- (5-) subset of `taxa` (distinct collection ids), members in the
// order of their positions in `taxa`, subsets in lexicographic order of
// those positions, ranks first_rank .. first_rank + row_count - 1 (all below
// the number of subsets). Writes each row's taxon ids to `members` and its
// counts to `out` (zero on entry). Counts are added to what `out` holds, so
// calls over parts of a collection's trees may sum into one output.
Outcome quartet_table(const TreeCollectionWithLCA& collection, std::span<const std::uint32_t> taxa,
                      std::uint64_t first_rank, std::span<std::int32_t> members, std::span<std::int64_t> out,
                      const BatchOptions& options);
Outcome quintet_table(const TreeCollectionWithLCA& collection, std::span<const std::uint32_t> taxa,
                      std::uint64_t first_rank, std::span<std::int32_t> members, std::span<std::int64_t> out,
                      const BatchOptions& options);

}  // namespace torvane
