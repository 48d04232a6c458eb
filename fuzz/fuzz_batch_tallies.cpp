// Parses each input line as a tree (lines that fail to parse are dropped),
// indexes the collection and checks the batch tallies against the
// single-subset ones: lists of 4- and 5-subsets of distinct taxa, through
// both routes (pair depth rows with every kernel this processor runs, and
// tree by tree) on one thread, and both on several with a drawn kernel; tables of every subset of a few
// taxa in a drawn order, whole and as a slice; coalescence profiles bit for
// bit. Every row must be the single-subset tally in its code columns, then
// the trees that hold the taxa unresolved, then the trees that lack one.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <string>
#include <string_view>
#include <vector>

#include "batch/batch_tallies.hpp"
#include "batch/subset_ranks.hpp"
#include "fuzz/choices.hpp"
#include "fuzz/parsed_lines.hpp"
#include "fuzz/require.hpp"
#include "queries/collection_queries.hpp"
#include "support/reference_rows.hpp"
#include "sylvex/internal_error.hpp"
#include "sylvex/newick_parser.hpp"

namespace {

using torvane::BatchOptions;
using torvane::BatchRoute;
using torvane::Outcome;
using torvane::TreeCollectionWithLCA;
using torvane_fuzz::Choices;
using torvane_fuzz::require;
using torvane_fuzz::same_number;
using torvane_testing::reference_rows;

// Both routes with every kernel on one thread, and both on three threads
// with one kernel drawn: how rows split over threads does not depend on the
// kernel, and starting threads is most of the cost of a small input.
std::vector<BatchOptions> every_way(Choices& choices) {
  const auto& runnable = torvane::runnable_batch_kernels();
  std::vector<BatchOptions> ways;
  for (const torvane::BatchKernels* kernels : runnable) {
    for (const BatchRoute route : {BatchRoute::per_tree, BatchRoute::pair_rows}) {
      BatchOptions options;
      options.route = route;
      options.kernels = kernels;
      ways.push_back(options);
    }
  }
  const torvane::BatchKernels* drawn = runnable[choices.below(runnable.size())];
  for (const BatchRoute route : {BatchRoute::per_tree, BatchRoute::pair_rows}) {
    BatchOptions options;
    options.control.threads = 3;
    options.route = route;
    options.kernels = drawn;
    ways.push_back(options);
  }
  return ways;
}

constexpr std::size_t columns_of(std::size_t k) { return k == 4 ? torvane::quartet_columns : torvane::quintet_columns; }

template <std::size_t K>
void check_list(const TreeCollectionWithLCA& collection, Choices& choices) {
  const std::size_t taxa = collection.taxon_set().len();
  std::vector<std::uint32_t> ids(taxa);
  std::iota(ids.begin(), ids.end(), 0u);
  std::vector<std::uint32_t> subsets;
  const std::size_t count = 1 + choices.below(12);
  for (std::size_t s = 0; s < count; ++s) {
    for (std::size_t k = 0; k < K; ++k) std::swap(ids[k], ids[k + choices.below(taxa - k)]);
    subsets.insert(subsets.end(), ids.begin(), ids.begin() + K);
  }
  const std::vector<std::int64_t> want = reference_rows<K>(collection, subsets);
  for (const BatchOptions& options : every_way(choices)) {
    std::vector<std::int64_t> got(want.size(), 0);
    const Outcome outcome = K == 4 ? torvane::tally_quartet_subsets(collection, subsets, got, options)
                                   : torvane::tally_quintet_subsets(collection, subsets, got, options);
    require(outcome == Outcome::completed && got == want, "batch rows equal the single-subset tallies");
  }
}

template <std::size_t K>
void check_table(const TreeCollectionWithLCA& collection, Choices& choices) {
  const std::size_t taxa = collection.taxon_set().len();
  const std::size_t chosen = std::min<std::size_t>(taxa, K + choices.below(4));
  std::vector<std::uint32_t> order(taxa);
  std::iota(order.begin(), order.end(), 0u);
  for (std::size_t i = 0; i < chosen; ++i) std::swap(order[i], order[i + choices.below(taxa - i)]);
  order.resize(chosen);
  const std::uint64_t total = *torvane::subset_count(chosen, K);
  const std::uint64_t first = choices.below(total + 1);
  const std::uint64_t rows = choices.one_in(2) ? total - first : choices.below(total - first + 1);
  std::vector<std::int32_t> members(rows * K);
  std::vector<std::int64_t> got(rows * columns_of(K), 0);
  BatchOptions options;
  options.control.threads = 1 + static_cast<unsigned>(choices.below(3));
  const Outcome outcome = K == 4 ? torvane::quartet_table(collection, order, first, members, got, options)
                                 : torvane::quintet_table(collection, order, first, members, got, options);
  require(outcome == Outcome::completed, "table completes");
  // Row r is the subset of rank first + r: its members in the order's order.
  std::array<std::uint32_t, K> positions;
  std::vector<std::uint32_t> subsets;
  for (std::uint64_t r = 0; r < rows; ++r) {
    torvane::unrank_subset(first + r, static_cast<std::uint32_t>(chosen), positions);
    for (std::size_t k = 0; k < K; ++k) {
      require(members[r * K + k] == static_cast<std::int32_t>(order[positions[k]]), "table members by rank");
      subsets.push_back(order[positions[k]]);
    }
  }
  require(got == reference_rows<K>(collection, subsets), "table rows equal the single-subset tallies");
}

void check_profiles(const TreeCollectionWithLCA& collection, Choices& choices) {
  const std::size_t taxa = collection.taxon_set().len();
  std::vector<std::uint32_t> subsets;
  for (int s = 0; s < 3; ++s) {
    std::vector<std::uint32_t> ids(taxa);
    std::iota(ids.begin(), ids.end(), 0u);
    for (std::size_t k = 0; k < 5; ++k) std::swap(ids[k], ids[k + choices.below(taxa - k)]);
    subsets.insert(subsets.end(), ids.begin(), ids.begin() + 5);
  }
  std::vector<double> got(subsets.size() / 5 * 165);
  BatchOptions options;
  options.control.threads = 2;
  require(torvane::coalescence_profile_subsets(collection, subsets, got, options) == Outcome::completed,
          "profiles complete");
  for (std::size_t s = 0; s < subsets.size() / 5; ++s) {
    torvane::TaxonIds<5> ids;
    for (std::size_t k = 0; k < 5; ++k) ids[k] = subsets[s * 5 + k];
    const torvane::CoalescenceProfile want = torvane::coalescence_times_by_topology(collection, ids);
    for (std::size_t i = 0; i < want.size(); ++i) require(same_number(got[s * 165 + i], want[i]), "profile rows");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  sylvex::TreeCollection parsed = torvane_fuzz::parsed_lines(input);
  const TreeCollectionWithLCA collection = TreeCollectionWithLCA::from_tree_collection(std::move(parsed));
  if (collection.taxon_set().len() < 5) return 0;
  Choices choices(input);
  check_list<4>(collection, choices);
  check_list<5>(collection, choices);
  check_table<4>(collection, choices);
  check_table<5>(collection, choices);
  check_profiles(collection, choices);
  return 0;
}
