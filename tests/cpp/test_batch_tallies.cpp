// Batch tallies and tables against the single-subset queries, for every
// route and every vector kernel this processor runs, on random collections
// with missing taxa, polytomies, repeated labels and trees deep enough that
// their depths do not fit the pair rows' 15 bits.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <numeric>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "batch/batch_tallies.hpp"
#include "batch/subset_ranks.hpp"
#include "queries/collection_queries.hpp"
#include "support/collection_of.hpp"
#include "support/random_newick.hpp"
#include "support/reference_rows.hpp"
#include "topology/induced_topology.hpp"
#include "topology/slot_order_topology.hpp"

namespace {

using torvane::BatchOptions;
using torvane::BatchRoute;
using torvane::Outcome;
using torvane::TreeCollectionWithLCA;
using torvane_testing::any_part;
using torvane_testing::collection_of;
using torvane_testing::join_at_random;
using torvane_testing::nothing;

// A random rooted tree on a random share of `taxa` (sometimes all, sometimes
// a name twice), with polytomies and some branch lengths.
std::string random_tree(std::mt19937_64& random, std::size_t taxa) {
  std::vector<std::string> parts;
  for (std::size_t t = 0; t < taxa; ++t) {
    if (random() % 5 != 0) parts.push_back("t" + std::to_string(t));
  }
  if (random() % 10 == 0 && !parts.empty()) parts.push_back(parts[random() % parts.size()]);
  if (parts.empty()) parts.push_back("t0");
  std::shuffle(parts.begin(), parts.end(), random);
  // Two (sometimes three or more) parts under each new node.
  const auto arity = [&] { return 2 + (random() % 6 == 0 ? random() % 3 : 0); };
  const auto length = [&] { return random() % 2 == 0 ? ":" + std::to_string(random() % 1000 / 100.0) : std::string(); };
  return join_at_random(std::move(parts), arity, any_part(random), nothing, length);
}

TreeCollectionWithLCA random_collection(std::uint64_t seed, std::size_t trees, std::size_t taxa) {
  std::mt19937_64 random(seed);
  std::vector<std::string> lines;
  for (std::size_t t = 0; t < trees; ++t) lines.push_back(t % 17 == 5 ? "" : random_tree(random, taxa));
  return collection_of(lines);
}

// Random subsets of distinct taxon ids.
std::vector<std::uint32_t> random_subsets(std::mt19937_64& random, std::size_t count, std::size_t k, std::size_t taxa) {
  std::vector<std::uint32_t> ids(taxa);
  std::iota(ids.begin(), ids.end(), 0u);
  std::vector<std::uint32_t> subsets;
  for (std::size_t s = 0; s < count; ++s) {
    std::shuffle(ids.begin(), ids.end(), random);
    subsets.insert(subsets.end(), ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(k));
  }
  return subsets;
}

constexpr std::size_t columns_of(std::size_t k) { return k == 4 ? torvane::quartet_columns : torvane::quintet_columns; }

template <std::size_t K>
std::vector<std::int64_t> tally(const TreeCollectionWithLCA& collection, const std::vector<std::uint32_t>& subsets,
                                const BatchOptions& options) {
  std::vector<std::int64_t> out(subsets.size() / K * columns_of(K), 0);
  const Outcome outcome = K == 4 ? torvane::tally_quartet_subsets(collection, subsets, out, options)
                                 : torvane::tally_quintet_subsets(collection, subsets, out, options);
  EXPECT_EQ(outcome, Outcome::completed);
  return out;
}

// Every route, kernel and thread count this test runs a batch with.
std::vector<std::pair<std::string, BatchOptions>> every_way() {
  std::vector<std::pair<std::string, BatchOptions>> ways;
  for (const torvane::BatchKernels* kernels : torvane::runnable_batch_kernels()) {
    for (const BatchRoute route : {BatchRoute::per_tree, BatchRoute::pair_rows}) {
      BatchOptions options;
      options.route = route;
      options.kernels = kernels;
      ways.emplace_back(std::string(route == BatchRoute::per_tree ? "per tree, " : "pair rows, ") + kernels->name,
                        options);
    }
  }
  BatchOptions threaded;
  threaded.control.threads = 4;
  threaded.route = BatchRoute::pair_rows;
  ways.emplace_back("pair rows, chosen kernels, 4 threads", threaded);
  threaded.route = BatchRoute::per_tree;
  ways.emplace_back("per tree, 4 threads", threaded);
  return ways;
}

template <std::size_t K>
void check_against_single_subsets(const TreeCollectionWithLCA& collection, const std::vector<std::uint32_t>& subsets) {
  constexpr std::size_t columns = columns_of(K);
  const std::vector<std::int64_t> want = torvane_testing::reference_rows<K>(collection, subsets);
  for (const auto& [name, options] : every_way()) {
    const std::vector<std::int64_t> got = tally<K>(collection, subsets, options);
    for (std::size_t s = 0; s < subsets.size() / K; ++s) {
      if (!std::equal(got.begin() + static_cast<std::ptrdiff_t>(s * columns),
                      got.begin() + static_cast<std::ptrdiff_t>((s + 1) * columns),
                      want.begin() + static_cast<std::ptrdiff_t>(s * columns))) {
        ADD_FAILURE() << name << ": " << K << "-subset " << s << " differs from the single-subset tallies";
        break;
      }
    }
  }
}

}  // namespace

TEST(SubsetRanks, CountsUnrankAndStepInLexicographicOrder) {
  for (std::uint32_t n = 4; n <= 9; ++n) {
    for (const std::size_t k : {std::size_t{4}, std::size_t{5}}) {
      if (k > n) continue;
      std::vector<std::vector<std::uint32_t>> all;
      std::vector<std::uint32_t> mask(n, 0);
      std::fill(mask.begin(), mask.begin() + static_cast<std::ptrdiff_t>(k), 1);
      // prev_permutation of a sorted-descending mask walks subsets in
      // lexicographic order of their members.
      do {
        std::vector<std::uint32_t> members;
        for (std::uint32_t i = 0; i < n; ++i) {
          if (mask[i]) members.push_back(i);
        }
        all.push_back(members);
      } while (std::prev_permutation(mask.begin(), mask.end()));
      ASSERT_EQ(torvane::subset_count(n, k), all.size());
      std::vector<std::uint32_t> stepped(k);
      torvane::unrank_subset(0, n, stepped);
      for (std::size_t rank = 0; rank < all.size(); ++rank) {
        std::vector<std::uint32_t> members(k);
        torvane::unrank_subset(rank, n, members);
        EXPECT_EQ(members, all[rank]) << n << " " << k << " " << rank;
        EXPECT_EQ(stepped, all[rank]);
        EXPECT_EQ(torvane::next_subset(stepped, n), rank + 1 < all.size());
      }
    }
  }
}

TEST(SubsetRanks, SixtyFourBitCountsAndTheirLimit) {
  // C(n, 4) passes 2^31 between 477 and 478 taxa.
  EXPECT_LT(*torvane::subset_count(477, 4), std::uint64_t{1} << 31);
  EXPECT_GT(*torvane::subset_count(478, 4), std::uint64_t{1} << 31);
  // Exact products below 2^127 decide where 64 bits end.
  __extension__ using Wide = unsigned __int128;
  for (std::uint64_t n = 14000; n < 15000; n += 7) {
    const Wide exact = Wide{n} * (n - 1) * (n - 2) * (n - 3) * (n - 4) / 120;
    const auto count = torvane::subset_count(n, 5);
    EXPECT_EQ(count.has_value(), exact < (Wide{1} << 63)) << n;
    if (count) {
      EXPECT_EQ(*count, static_cast<std::uint64_t>(exact));
    }
  }
  EXPECT_EQ(torvane::subset_count(3, 4), 0u);
  // The last subset of a large table unranks and has no successor.
  const std::uint64_t last = *torvane::subset_count(1000, 4) - 1;
  std::vector<std::uint32_t> members(4);
  torvane::unrank_subset(last, 1000, members);
  EXPECT_EQ(members, (std::vector<std::uint32_t>{996, 997, 998, 999}));
  EXPECT_FALSE(torvane::next_subset(members, 1000));
}

TEST(SlotOrderTopology, AgreesWithTheTourNeighbourTablesOnEveryPatternAndOrder) {
  // Every comparison pattern of the neighbour depths occurs among depths
  // 0..3, and every slot order among the permutations.
  std::array<std::uint32_t, 5> slots = {0, 1, 2, 3, 4};
  do {
    for (std::uint32_t pattern = 0; pattern < 256; ++pattern) {
      const std::array<std::uint32_t, 4> depth = {pattern % 4, pattern / 4 % 4, pattern / 16 % 4, pattern / 64};
      // Slot slots[k] sits at tour rank k.
      std::array<std::uint32_t, 5> rank_of_slot{};
      std::array<std::uint32_t, 5> keys{};
      for (std::uint32_t k = 0; k < 5; ++k) {
        rank_of_slot[slots[k]] = k;
        keys[k] = torvane::slot_key(k, slots[k]);
      }
      std::array<std::uint32_t, 5> shuffled = keys;
      std::reverse(shuffled.begin(), shuffled.end());
      torvane::sort_keys(shuffled);
      ASSERT_EQ(shuffled, keys);
      std::array<std::uint32_t, 5> sorted_ranks = rank_of_slot;
      const std::uint32_t swaps = torvane::sort_with_swaps(sorted_ranks);
      const auto code = torvane::quintet_code_of_neighbours([&depth](std::size_t i) { return depth[i]; }, swaps);
      EXPECT_EQ(torvane::quintet_column_in_order(keys, depth), code ? *code : 15) << pattern;

      // The quartet of the first four slots in their tour order.
      std::array<std::uint32_t, 4> four_keys{};
      std::array<std::uint32_t, 4> four_ranks{};
      std::uint32_t at = 0;
      for (std::uint32_t k = 0; k < 5; ++k) {
        if (slots[k] == 4) continue;
        four_keys[at] = torvane::slot_key(at, slots[k]);
        four_ranks[slots[k]] = at++;
      }
      const std::uint32_t four_swaps = torvane::sort_with_swaps(four_ranks);
      const auto four = torvane::quartet_code_of_neighbours(depth[0], depth[1], depth[2], four_swaps);
      EXPECT_EQ(torvane::quartet_column_in_order(four_keys, depth[0], depth[1], depth[2]), four ? *four : 3) << pattern;
    }
  } while (std::next_permutation(slots.begin(), slots.end()));
}

TEST(BatchTallies, EveryRouteAndKernelMatchesTheSingleSubsetTallies) {
  const std::uint64_t seed = 20261220;
  std::printf("seed %llu\n", static_cast<unsigned long long>(seed));
  std::mt19937_64 random(seed);
  for (const std::size_t taxa : {std::size_t{6}, std::size_t{12}, std::size_t{40}}) {
    const TreeCollectionWithLCA collection = random_collection(seed + taxa, 75, taxa);
    const std::size_t present = collection.taxon_set().len();
    check_against_single_subsets<4>(collection, random_subsets(random, 60, 4, present));
    check_against_single_subsets<5>(collection, random_subsets(random, 60, 5, present));
  }
}

TEST(BatchTallies, ManyTreeBlocksAndBothCellWidths) {
  // 200 taxa make blocks of a few hundred trees, so these 1,300 trees come
  // in several blocks whose counts add up.
  const std::uint64_t seed = 7;
  std::mt19937_64 random(seed);
  std::vector<std::string> lines;
  for (std::size_t t = 0; t < 1300; ++t) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < 200; ++i) {
      if (random() % 10 == 0) names.push_back("t" + std::to_string(i));
    }
    // A caterpillar of the chosen names, so pairs share deep LCAs.
    std::string tree(names.empty() ? 0 : names.size() - 1, '(');
    for (std::size_t i = 0; i < names.size(); ++i) tree += (i == 0 ? "" : ",") + names[i] + (i == 0 ? "" : ")");
    lines.push_back(tree + ";");
  }
  lines.push_back("(" + [] {
    std::string all;
    for (std::size_t i = 0; i < 200; ++i) all += (i ? "," : "") + std::string("t") + std::to_string(i);
    return all;
  }() + ");");
  const TreeCollectionWithLCA collection = collection_of(lines);
  // Few subsets reach fewer than 128 taxa (8-bit rows), many reach more.
  for (const std::size_t count : {std::size_t{12}, std::size_t{300}}) {
    check_against_single_subsets<4>(collection, random_subsets(random, count, 4, collection.taxon_set().len()));
    check_against_single_subsets<5>(collection, random_subsets(random, count, 5, collection.taxon_set().len()));
  }
}

TEST(BatchTallies, TreesDeeperThanTheLanesHoldGetRankedDepths) {
  // A caterpillar of 40,000 leaves puts its deepest LCAs below depth 32,767.
  std::string caterpillar(39999, '(');
  caterpillar += "x0";
  for (int i = 1; i < 40000; ++i) caterpillar += ",x" + std::to_string(i) + ")";
  const TreeCollectionWithLCA collection =
      collection_of({caterpillar + ";", "((x0,x1),(x2,x3),x4,x39999);", "(x0,x1,x2,x3,x4);"});
  std::vector<std::uint32_t> quartets, quintets;
  for (const std::uint32_t first : {0u, 1u, 2u, 100u, 39980u}) {
    for (const std::uint32_t offset : {0u, 5u}) {
      const std::uint32_t a = first, b = first + 1, c = first + 2 + offset, d = first + 3 + 2 * offset;
      quartets.insert(quartets.end(), {b, d, a, c});
      quintets.insert(quintets.end(), {c, a, 39999u, d, b});
    }
  }
  check_against_single_subsets<4>(collection, quartets);
  check_against_single_subsets<5>(collection, quintets);
  // 100 taxa drawn along the whole caterpillar (8-bit rows): their LCA
  // depths differ in every bit.
  std::mt19937_64 random(11);
  std::vector<std::uint32_t> spread;
  for (int i = 0; i < 100; ++i) spread.push_back(static_cast<std::uint32_t>(random() % 40000));
  std::sort(spread.begin(), spread.end());
  spread.erase(std::unique(spread.begin(), spread.end()), spread.end());
  for (const std::size_t k : {std::size_t{4}, std::size_t{5}}) {
    std::vector<std::uint32_t> subsets;
    for (const std::uint32_t local : random_subsets(random, 100, k, spread.size())) subsets.push_back(spread[local]);
    if (k == 4) {
      check_against_single_subsets<4>(collection, subsets);
    } else {
      check_against_single_subsets<5>(collection, subsets);
    }
  }
  // Over more than 127 taxa the rows have 16-bit cells, ranked here too.
  for (std::uint32_t i = 0; i < 160; i += 4) {
    quartets.insert(quartets.end(), {i, i + 2, i + 1, i + 3});
    quintets.insert(quintets.end(), {i + 3, i, 39999u - i, i + 1, i + 2});
  }
  check_against_single_subsets<4>(collection, quartets);
  check_against_single_subsets<5>(collection, quintets);
}

TEST(BatchTables, RowsEqualTheListOfTheirSubsetsAndSlicesConcatenate) {
  const TreeCollectionWithLCA collection = random_collection(99, 70, 11);
  // Table taxa in an order of their own, with one the trees never show.
  std::vector<std::uint32_t> taxa(collection.taxon_set().len());
  std::iota(taxa.begin(), taxa.end(), 0u);
  std::reverse(taxa.begin(), taxa.end());
  std::swap(taxa[1], taxa[5]);
  for (const std::size_t k : {std::size_t{4}, std::size_t{5}}) {
    const std::size_t columns = columns_of(k);
    const std::uint64_t total = *torvane::subset_count(taxa.size(), k);
    const auto make = [&](std::uint64_t first, std::uint64_t rows, const BatchOptions& options) {
      std::vector<std::int32_t> members(rows * k);
      std::vector<std::int64_t> out(rows * columns, 0);
      const Outcome outcome = k == 4 ? torvane::quartet_table(collection, taxa, first, members, out, options)
                                     : torvane::quintet_table(collection, taxa, first, members, out, options);
      EXPECT_EQ(outcome, Outcome::completed);
      return std::make_pair(members, out);
    };
    BatchOptions chosen;
    const auto [members, whole] = make(0, total, chosen);
    // Members: positions in `taxa` ascend, ranks ascend lexicographically.
    std::vector<std::uint32_t> subsets(members.begin(), members.end());
    std::vector<std::uint32_t> previous;
    for (std::uint64_t r = 0; r < total; ++r) {
      std::vector<std::uint32_t> positions;
      for (std::size_t m = 0; m < k; ++m) {
        positions.push_back(
            static_cast<std::uint32_t>(std::find(taxa.begin(), taxa.end(), subsets[r * k + m]) - taxa.begin()));
      }
      ASSERT_TRUE(std::is_sorted(positions.begin(), positions.end()));
      ASSERT_TRUE(previous < positions);
      previous = positions;
    }
    const std::vector<std::int64_t> listed =
        k == 4 ? tally<4>(collection, subsets, chosen) : tally<5>(collection, subsets, chosen);
    EXPECT_EQ(whole, listed);
    for (const auto& [name, options] : every_way()) {
      EXPECT_EQ(make(0, total, options).second, whole) << name;
    }
    // Slices at uneven cuts, empty ones included.
    std::vector<std::uint64_t> cuts = {0, 0, 1, 7, 7, 50, total / 2, total - 1, total};
    std::vector<std::int64_t> joined;
    std::vector<std::int32_t> joined_members;
    for (std::size_t c = 0; c + 1 < cuts.size(); ++c) {
      const auto [slice_members, slice] = make(cuts[c], cuts[c + 1] - cuts[c], chosen);
      joined.insert(joined.end(), slice.begin(), slice.end());
      joined_members.insert(joined_members.end(), slice_members.begin(), slice_members.end());
    }
    EXPECT_EQ(joined, whole);
    EXPECT_EQ(joined_members, members);
  }
}

TEST(BatchProfiles, EqualTheSingleSubsetProfileDoubleForDouble) {
  const TreeCollectionWithLCA collection = random_collection(5, 120, 9);
  std::mt19937_64 random(5);
  const std::vector<std::uint32_t> subsets = random_subsets(random, 50, 5, collection.taxon_set().len());
  for (const unsigned threads : {1u, 3u}) {
    BatchOptions options;
    options.control.threads = threads;
    std::vector<double> out(subsets.size() / 5 * 165);
    ASSERT_EQ(torvane::coalescence_profile_subsets(collection, subsets, out, options), Outcome::completed);
    for (std::size_t s = 0; s < subsets.size() / 5; ++s) {
      torvane::TaxonIds<5> ids;
      for (std::size_t k = 0; k < 5; ++k) ids[k] = subsets[s * 5 + k];
      const torvane::CoalescenceProfile want = torvane::coalescence_times_by_topology(collection, ids);
      EXPECT_TRUE(std::equal(want.begin(), want.end(), out.begin() + static_cast<std::ptrdiff_t>(s * 165)))
          << "subset " << s;
    }
  }
}

TEST(BatchTallies, StopsWhenAskedAndPassesErrorsOn) {
  const TreeCollectionWithLCA collection = random_collection(3, 300, 30);
  std::mt19937_64 random(3);
  const std::vector<std::uint32_t> subsets = random_subsets(random, 100000, 5, collection.taxon_set().len());
  std::vector<std::int64_t> out(subsets.size() / 5 * torvane::quintet_columns, 0);
  BatchOptions options;
  options.control.threads = 2;
  options.route = BatchRoute::per_tree;
  int polls = 0;
  options.control.stop = {[](void* asked) { return ++*static_cast<int*>(asked) >= 1; }, &polls};
  EXPECT_EQ(torvane::tally_quintet_subsets(collection, subsets, out, options), Outcome::stopped);
  EXPECT_EQ(polls, 1);
  // Work stopped before the last rows: they are still zero.
  EXPECT_EQ(std::accumulate(out.end() - torvane::quintet_columns, out.end(), std::int64_t{0}), 0);

  std::vector<std::uint32_t> bad = {0, 1, 2, static_cast<std::uint32_t>(collection.taxon_set().len())};
  std::vector<std::int64_t> bad_out(torvane::quartet_columns);
  EXPECT_THROW(torvane::tally_quartet_subsets(collection, bad, bad_out, BatchOptions{}), sylvex::InternalError);
}
