// Weighted quartet tables: the same bits on any number of threads and for
// listed rows as for the table, the unweighted counts where every branch is
// certain and no length is given, weights within [0, 1] whatever the
// lengths, the report of the branches read, and a stop asked while weighing.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "batch/streamed_tables.hpp"
#include "batch/weighted_quartets.hpp"
#include "support/random_newick.hpp"
#include "sylvex/tree_text.hpp"

namespace {

using torvane::Outcome;
using torvane::QuartetWeighting;
using torvane_testing::any_part;
using torvane_testing::join_at_random;
using torvane_testing::nothing;

// Random trees over t0..t(taxa-1), some lacking taxa, some with polytomies;
// internal branches carry `support` (a random one when empty) and lengths
// when `lengths`.
std::string random_text(std::uint64_t seed, std::size_t trees, std::size_t taxa, const std::string& support,
                        bool lengths) {
  std::mt19937_64 random(seed);
  // A branch length, or nothing.
  const auto length = [&] {
    return lengths ? std::string(":").append(std::to_string(static_cast<double>(random() % 1000) / 250))
                   : std::string();
  };
  const auto arity = [&]() -> std::size_t { return random() % 5 == 0 ? 3 : 2; };
  const auto support_and_length = [&] {
    std::string label = support.empty() ? std::to_string(random() % 101) : support;
    return label.append(length());
  };
  std::string text;
  for (std::size_t t = 0; t < trees; ++t) {
    std::vector<std::string> parts;
    for (std::size_t x = 0; x < taxa; ++x) {
      if (random() % 6 == 0) continue;
      std::string leaf = std::to_string(x);
      leaf.insert(0, 1, 't');
      parts.push_back(leaf.append(length()));
    }
    if (parts.empty()) parts.push_back("t0");
    text += join_at_random(std::move(parts), arity, any_part(random), nothing, support_and_length) + "\n";
  }
  return text;
}

sylvex::ReadOptions weighted_reading() {
  sylvex::ReadOptions read;
  read.parse.keep_supports = true;
  return read;
}

struct Weighted {
  std::vector<std::int32_t> members;
  std::vector<double> weights;
};

Weighted weighted_table(const std::string& text, const sylvex::TaxonSet& names, const std::vector<std::uint32_t>& taxa,
                        std::size_t rows, QuartetWeighting weighting, unsigned threads) {
  sylvex::TreeText source = sylvex::TreeText::from_memory(text, 4096);
  Weighted table{std::vector<std::int32_t>(rows * 4), std::vector<double>(rows * torvane::weighted_quartet_columns)};
  torvane::WorkControl control;
  control.threads = threads;
  EXPECT_EQ(torvane::stream_weighted_quartet_table(source.bytes(), weighted_reading(), names, taxa, 0, table.members,
                                                   table.weights, torvane::WeightOptions{weighting}, control, {}),
            Outcome::completed);
  return table;
}

std::vector<std::int64_t> counts_of(const std::string& text, const sylvex::TaxonSet& names,
                                    const std::vector<std::uint32_t>& taxa, std::size_t rows) {
  sylvex::TreeText source = sylvex::TreeText::from_memory(text);
  std::vector<std::int32_t> members(rows * 4);
  std::vector<std::int64_t> counts(rows * 5);
  EXPECT_EQ(torvane::stream_quartet_table(source.bytes(), sylvex::ReadOptions{}, names, taxa, 0, members, counts,
                                          torvane::BatchOptions{}, torvane::default_stream_block, {}),
            Outcome::completed);
  return counts;
}

sylvex::TaxonSet names_of(const std::string& text) {
  sylvex::TreeText source = sylvex::TreeText::from_memory(text);
  return torvane::read_text_names(source.bytes(), sylvex::ReadOptions{}, {}).taxa;
}

const std::vector<std::uint32_t> chosen = {4, 0, 9, 2, 7, 1, 11, 5, 3};
constexpr std::size_t all_rows = 126;  // C(9, 4)

}  // namespace

TEST(WeightedQuartets, SameBitsOnAnyThreadsAndForListedRows) {
  const std::string text = random_text(7, 203, 12, "", true);
  const sylvex::TaxonSet names = names_of(text);
  const std::vector<std::int64_t> counts = counts_of(text, names, chosen, all_rows);
  for (const QuartetWeighting weighting :
       {QuartetWeighting::support, QuartetWeighting::length, QuartetWeighting::hybrid}) {
    const Weighted one = weighted_table(text, names, chosen, all_rows, weighting, 1);
    const Weighted four = weighted_table(text, names, chosen, all_rows, weighting, 4);
    EXPECT_EQ(one.members, four.members);
    EXPECT_EQ(one.weights, four.weights);
    for (std::size_t row = 0; row < all_rows; ++row) {
      EXPECT_EQ(one.weights[5 * row + 3], static_cast<double>(counts[5 * row + 3])) << row;
      EXPECT_EQ(one.weights[5 * row + 4], static_cast<double>(counts[5 * row + 4])) << row;
      for (std::size_t code = 0; code < 3; ++code) {
        const double weight = one.weights[5 * row + code];
        EXPECT_TRUE(weight >= 0.0 && weight <= static_cast<double>(counts[5 * row + code])) << row;
      }
    }
    // The table's members listed as quartets of their own weigh the same.
    const std::vector<std::uint32_t> subsets(one.members.begin(), one.members.end());
    std::vector<double> listed(one.weights.size());
    sylvex::TreeText source = sylvex::TreeText::from_memory(text, 4096);
    torvane::WorkControl control;
    control.threads = 3;
    EXPECT_EQ(torvane::stream_weighted_quartets(source.bytes(), weighted_reading(), names, subsets, listed,
                                                torvane::WeightOptions{weighting}, control, {}),
              Outcome::completed);
    EXPECT_EQ(listed, one.weights);
  }
}

TEST(WeightedQuartets, CertainBranchesWithoutLengthsWeighAsCounts) {
  const std::string text = random_text(11, 150, 12, "100", false);
  const sylvex::TaxonSet names = names_of(text);
  const std::vector<std::int64_t> counts = counts_of(text, names, chosen, all_rows);
  for (const QuartetWeighting weighting :
       {QuartetWeighting::support, QuartetWeighting::length, QuartetWeighting::hybrid}) {
    const Weighted table = weighted_table(text, names, chosen, all_rows, weighting, 2);
    for (std::size_t cell = 0; cell < counts.size(); ++cell) {
      EXPECT_EQ(table.weights[cell], static_cast<double>(counts[cell])) << cell;
    }
  }
}

TEST(WeightedQuartets, StopsWhenAsked) {
  const std::string text = random_text(13, 400, 12, "", true);
  const sylvex::TaxonSet names = names_of(text);
  sylvex::TreeText source = sylvex::TreeText::from_memory(text);
  std::vector<std::int32_t> members(all_rows * 4);
  std::vector<double> weights(all_rows * torvane::weighted_quartet_columns);
  torvane::WorkControl control;
  control.threads = 2;
  control.stop = {[](void*) { return true; }, nullptr};
  EXPECT_EQ(torvane::stream_weighted_quartet_table(source.bytes(), weighted_reading(), names, chosen, 0, members,
                                                   weights, torvane::WeightOptions{}, control, {}),
            Outcome::stopped);
}

TEST(WeightedQuartets, ReportsTheBranchesReadUnrooted) {
  // Rooted at degree two over two clades (one branch read, of support 90 or
  // 70), at degree two beside a leaf (a pendant branch), and at degree three.
  const std::string text =
      "((t0:1,t1:-2)90:1,(t2:1,t3:1)70:1);\n"
      "(t0:1,((t1:1,t2:1)0.5:1,t3:-1)abc:1);\n"
      "(t0:1,t1:1,(t2:1,t3:1)200:1);\n";
  const sylvex::TaxonSet names = names_of(text);
  const std::vector<std::uint32_t> four = {0, 1, 2, 3};
  sylvex::TreeText source = sylvex::TreeText::from_memory(text);
  std::vector<std::int32_t> members(4);
  std::vector<double> weights(torvane::weighted_quartet_columns);
  torvane::WeightReport report;
  torvane::WeightOptions options;
  options.report = &report;
  EXPECT_EQ(torvane::stream_weighted_quartet_table(source.bytes(), weighted_reading(), names, four, 0, members, weights,
                                                   options, torvane::WorkControl{}, {}),
            Outcome::completed);
  EXPECT_EQ(report.branches, 3u);
  EXPECT_EQ(report.supports, 3u);
  EXPECT_EQ(report.in_range, 2u);
  EXPECT_EQ(report.min_support, 0.5);
  EXPECT_EQ(report.max_support, 200.0);
  EXPECT_EQ(report.negative_lengths, 2u);
}

TEST(WeightedQuartets, WeightsStayWithinZeroAndOneOnExtremeLengths) {
  std::string text = random_text(17, 120, 12, "", true);
  // Every branch length scaled to up to 1e300, some infinite, some negative.
  std::string extreme;
  std::mt19937_64 random(3);
  for (std::size_t i = 0; i < text.size(); ++i) {
    extreme += text[i];
    if (text[i] != ':') continue;
    std::size_t end = i + 1;
    while (end < text.size() && (std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == '.')) ++end;
    const char* choices[] = {"e300", "e17", "", "", ""};
    extreme += random() % 17 == 0
                   ? "inf"
                   : (random() % 13 == 0 ? "-" : "") + text.substr(i + 1, end - i - 1) + choices[random() % 5];
    i = end - 1;
  }
  const sylvex::TaxonSet names = names_of(extreme);
  const std::vector<std::int64_t> counts = counts_of(extreme, names, chosen, all_rows);
  for (const QuartetWeighting weighting : {QuartetWeighting::length, QuartetWeighting::hybrid}) {
    const Weighted table = weighted_table(extreme, names, chosen, all_rows, weighting, 2);
    for (std::size_t row = 0; row < all_rows; ++row) {
      for (std::size_t code = 0; code < 3; ++code) {
        const double weight = table.weights[5 * row + code];
        EXPECT_TRUE(weight >= 0.0 && weight <= static_cast<double>(counts[5 * row + code])) << row;
      }
    }
  }
}
