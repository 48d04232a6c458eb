#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lca/tree_collection_with_lca.hpp"
#include "sylvex/tree_collection.hpp"

namespace torvane::bench {

// The whole file as bytes; throws std::runtime_error when it cannot be read.
std::string read_file(const std::string& path);

// Seconds for one plain read(2) loop of the whole file into a buffer sized
// once beforehand: the floor under any loader.
double time_plain_read(const std::string& path, std::string& buffer);

// The lines of `text` as the loader sees them: split at LF, one trailing CR
// dropped, a final LF not starting an empty line.
std::vector<std::string_view> split_lines(std::string_view text);

// Parses every line `repeat` times over into one collection, as the
// loader does (one arena, one reused parser).
sylvex::TreeCollection parse_lines(std::span<const std::string_view> lines, std::size_t repeat = 1);

// The indexes of parsed trees, built as the loader builds them, without the
// trees themselves.
TreeCollectionWithLCA index_trees(const sylvex::TreeCollection& collection);

// The smallest wall time of `run` over repeated calls: at least `min_runs`
// calls and at least `min_total` seconds in all, so short loops are timed
// warm and long ones are not run more than needed.
// `prepare` runs untimed before each call, e.g. to free the last result.
template <class Prepare, class Run>
double best_seconds(Prepare&& prepare, Run&& run, int min_runs = 5, double min_total = 0.5) {
  using Clock = std::chrono::steady_clock;
  double best = 1e300;
  double total = 0;
  for (int i = 0; i < min_runs || total < min_total; ++i) {
    prepare();
    const auto start = Clock::now();
    run();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    best = seconds < best ? seconds : best;
    total += seconds;
  }
  return best;
}

template <class Run>
double best_seconds(Run&& run) {
  return best_seconds([] {}, run);
}

// Bytes held by the LCA indexes (their arrays, not allocator overhead).
std::size_t index_bytes(const TreeCollectionWithLCA& collection);

// Reads every word of every index array once, in order: the memory traffic
// floor of any pass that touches most of each tree's index.
std::uint64_t stream_indexes(TreeCollectionWithLCA& collection);

// Five taxon ids checked once against the per-taxon table every index of
// the collection shares, so the loops below read positions unchecked.
using FiveTaxa = std::array<std::size_t, 5>;
FiveTaxa taxa_by_name(const TreeCollectionWithLCA& collection, std::span<const std::string> names);
FiveTaxa first_five_taxa(const TreeCollectionWithLCA& collection);

// What one pass over the trees saw. `checksum` folds every answer in so the
// work cannot be dropped by the optimiser, and lets two passes be compared.
struct PassResult {
  std::uint64_t trees = 0;
  std::uint64_t skipped = 0;  // a taxon absent from the tree
  std::uint64_t checksum = 0;
};

// The module's tallies of one quintet (or quartet, on the first four taxa)
// over every tree; they do not report skips, so `skipped` stays 0.
PassResult tally_quintets(const TreeCollectionWithLCA& collection, const FiveTaxa& taxa);
PassResult tally_quartets(const TreeCollectionWithLCA& collection, const FiveTaxa& taxa);
// The ten path lengths per tree.
PassResult sum_distances(const TreeCollectionWithLCA& collection, const FiveTaxa& taxa);
// Only the table reads an LCA query needs for the ten pairs: two sparse-table
// cells and two depths each. The memory traffic of a quintet, without its logic.
PassResult lca_table_reads(const TreeCollectionWithLCA& collection, const FiveTaxa& taxa);

}  // namespace torvane::bench
