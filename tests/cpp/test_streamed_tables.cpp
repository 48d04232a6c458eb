// Streamed tables against the table of the whole text loaded at once, on
// random texts with blocks small and large, several threads, and stops
// asked while reading and while counting.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "batch/streamed_tables.hpp"
#include "support/random_newick.hpp"
#include "sylvex/load_failure.hpp"
#include "sylvex/tree_text.hpp"

namespace {

using torvane::BatchOptions;
using torvane::BlockLimits;
using torvane::Outcome;
using torvane_testing::any_part;
using torvane_testing::join_at_random;
using torvane_testing::nothing;

// Random trees over t0..t(taxa-1), some lacking taxa, some with polytomies.
std::string random_text(std::uint64_t seed, std::size_t trees, std::size_t taxa) {
  std::mt19937_64 random(seed);
  // One join in five takes three children instead of two, which puts polytomies among the binary
  // nodes.
  const auto arity = [&]() -> std::size_t { return random() % 5 == 0 ? 3 : 2; };
  std::string text;
  for (std::size_t t = 0; t < trees; ++t) {
    std::vector<std::string> parts;
    for (std::size_t x = 0; x < taxa; ++x) {
      // Each taxon is left out one time in six, so a tree over 12 taxa holds ten on average.
      if (random() % 6 != 0) parts.push_back("t" + std::to_string(x));
    }
    // If every taxon was skipped, t0 stands in, so that each line still carries a tree and the
    // tree count matches the line count.
    if (parts.empty()) parts.push_back("t0");
    text += join_at_random(std::move(parts), arity, any_part(random), nothing, nothing) + "\n";
  }
  return text;
}

// Flat arrays the caller sizes beforehand: four members and five counts for each row.
struct Table {
  std::vector<std::int32_t> members;
  std::vector<std::int64_t> counts;
};

// The reference result: loads the whole text as one indexed collection, then counts rows `first`
// to `first + rows - 1` from it with default options.
Table whole_table(const std::string& text, const std::vector<std::uint32_t>& taxa, std::uint64_t first,
                  std::size_t rows) {
  sylvex::TreeText source = sylvex::TreeText::from_memory(text);
  const torvane::TreeCollectionWithLCA trees = torvane::load_indexed_collection(source.bytes(), sylvex::ReadOptions{});
  Table table{std::vector<std::int32_t>(rows * 4), std::vector<std::int64_t>(rows * 5)};
  EXPECT_EQ(torvane::quartet_table(trees, taxa, first, table.members, table.counts, BatchOptions{}),
            Outcome::completed);
  return table;
}

}  // namespace

TEST(StreamedTables, EqualTheWholeTextsTableForEveryBlockSize) {
  const std::string text = random_text(3, 300, 12);
  sylvex::TreeText names_source = sylvex::TreeText::from_memory(text, 4096);
  // This pass over the text has to come first, because the streamed runs take the taxa it finds.
  // The ids in `taxa` serve both routes, so the tables agree only if both number the taxa alike.
  const torvane::TextNames names = torvane::read_text_names(names_source.bytes(), sylvex::ReadOptions{}, {});
  EXPECT_EQ(names.trees, 300u);
  const std::vector<std::uint32_t> taxa = {5, 0, 3, 7, 1, 9, 2, 11};
  // Eight taxa have C(8,4) = 70 quartets. Rows 7 to 66 skip the first seven and the last three, so
  // the window neither starts nor ends with the table.
  const std::uint64_t first = 7;
  const std::size_t rows = 60;
  const Table expected = whole_table(text, taxa, first, rows);
  // Going by the tree limit alone, 7 leaves a last block of 6 (42 * 7 = 294), 299 leaves a single
  // tree, 300 fits exactly, and the larger two are never filled.
  for (const std::size_t block : {1, 7, 64, 299, 300, 301, 100000}) {
    for (const unsigned threads : {1u, 3u}) {
      sylvex::TreeText source = sylvex::TreeText::from_memory(text, 4096);
      // Zeroed anew for each run, so results left by an earlier one cannot make the comparison
      // pass.
      Table table{std::vector<std::int32_t>(rows * 4), std::vector<std::int64_t>(rows * 5)};
      BatchOptions options;
      options.control.threads = threads;
      const Outcome outcome =
          torvane::stream_quartet_table(source.bytes(), sylvex::ReadOptions{}, names.taxa, taxa, first, table.members,
                                        table.counts, options, BlockLimits{block, 1u << 18}, {});
      EXPECT_EQ(outcome, Outcome::completed);
      EXPECT_EQ(table.members, expected.members) << block;
      EXPECT_EQ(table.counts, expected.counts) << block << " trees a block, " << threads << " threads";
    }
  }
}

TEST(StreamedTables, StopWhileReadingOrCountingAndFailOnTheRightLine) {
  std::string text = random_text(5, 2000, 10);
  sylvex::TreeText names_source = sylvex::TreeText::from_memory(text);
  const torvane::TextNames names = torvane::read_text_names(names_source.bytes(), sylvex::ReadOptions{}, {});
  const std::vector<std::uint32_t> taxa = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  // C(10,4) = 210, so from row 0 the buffers hold every quartet of the ten taxa. The three runs
  // below share them, and only how each run ends is checked.
  std::vector<std::int32_t> members(210 * 4);
  std::vector<std::int64_t> counts(210 * 5);
  // Asked to stop at once while reading: the load's cancelled failure.
  {
    sylvex::TreeText source = sylvex::TreeText::from_memory(text, 512);
    // Passed as the last argument, not through options.control.stop: this one ends the call with
    // an exception, the other with a returned outcome.
    const torvane::StopCheck stop_now{[](void*) { return true; }, nullptr};
    try {
      (void)torvane::stream_quartet_table(source.bytes(), sylvex::ReadOptions{}, names.taxa, taxa, 0, members, counts,
                                          BatchOptions{}, BlockLimits{50, 1u << 18}, stop_now);
      // Reached only when the call returns normally; without it a missing exception would go
      // unnoticed.
      ADD_FAILURE() << "no stop";
    } catch (const sylvex::LoadFailure& failure) {
      EXPECT_EQ(failure.problem(), sylvex::LoadProblem::cancelled);
    }
  }
  // Asked to stop while counting: stopped, with the read ahead wound up.
  {
    sylvex::TreeText source = sylvex::TreeText::from_memory(text, 512);
    BatchOptions options;
    options.control.threads = 2;
    int asked = 0;
    // Says no twice and yes from the third time on. The tally travels through the context pointer,
    // since a lambda that captures cannot become a plain function pointer.
    options.control.stop = {[](void* count) { return ++*static_cast<int*>(count) >= 3; }, &asked};
    EXPECT_EQ(torvane::stream_quartet_table(source.bytes(), sylvex::ReadOptions{}, names.taxa, taxa, 0, members, counts,
                                            options, BlockLimits{20, 1u << 18}, {}),
              Outcome::stopped);
  }
  // A bad tree far into the text fails on its line, from the reading thread.
  text.insert(text.find('\n', text.size() / 2) + 1, "((t0:x,t1),t2);\n");
  const std::size_t line = 1 + static_cast<std::size_t>(std::count(
                                   text.begin(), text.begin() + static_cast<std::ptrdiff_t>(text.find(":x")), '\n'));
  sylvex::TreeText source = sylvex::TreeText::from_memory(text, 512);
  try {
    (void)torvane::stream_quartet_table(source.bytes(), sylvex::ReadOptions{}, names.taxa, taxa, 0, members, counts,
                                        BatchOptions{}, BlockLimits{33, 1u << 18}, {});
    ADD_FAILURE() << "no failure";
  } catch (const sylvex::LoadFailure& failure) {
    EXPECT_EQ(failure.problem(), sylvex::LoadProblem::bad_tree);
    EXPECT_EQ(failure.line(), line);
  }
}
