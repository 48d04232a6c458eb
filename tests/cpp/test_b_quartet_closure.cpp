// TINNIK's inference rules against their plain reading: pass after pass over
// every 5-set until none changes, on random tables; rows in any order; tables
// that are not every quartet once; a stop request.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "stats/b_quartet_closure.hpp"

namespace {

using torvane::Outcome;
using torvane::WorkControl;
using torvane::stats::quartet_count;
using torvane::stats::spread_b_quartet_rows;
using torvane::stats::spread_b_quartets;

std::size_t choose(std::size_t v, std::size_t k) {
  std::size_t result = 1;
  for (std::size_t i = 0; i < k; ++i) result = v < i ? 0 : result * (v - i) / (i + 1);
  return result;
}

std::size_t rank_of(const std::array<std::size_t, 4>& q) {
  return choose(q[0], 1) + choose(q[1], 2) + choose(q[2], 3) + choose(q[3], 4);
}

// Whether the split (place of the smallest taxon's partner, 1..3) pairs the
// taxa at places i and j of the sorted quartet.
bool pairs(int split, std::size_t i, std::size_t j) {
  if (split < 1 || split > 3) return false;
  return (i ^ j) == static_cast<std::size_t>(split);
}

std::vector<std::uint8_t> reference_closure(const std::vector<std::int8_t>& split, std::vector<std::uint8_t> b,
                                            std::size_t n) {
  bool changed = true;
  while (changed) {
    changed = false;
    std::array<std::size_t, 5> five{};
    for (five[4] = 4; five[4] < n; ++five[4])
      for (five[3] = 3; five[3] < five[4]; ++five[3])
        for (five[2] = 2; five[2] < five[3]; ++five[2])
          for (five[1] = 1; five[1] < five[2]; ++five[1])
            for (five[0] = 0; five[0] < five[1]; ++five[0]) {
              std::array<std::size_t, 5> rank{};
              std::array<bool, 5> held{};
              int count = 0;
              for (std::size_t k = 0; k < 5; ++k) {
                std::array<std::size_t, 4> q{};
                for (std::size_t i = 0, at = 0; i < 5; ++i)
                  if (i != k) q[at++] = five[i];
                rank[k] = rank_of(q);
                held[k] = b[rank[k]] != 0;
                count += held[k] ? 1 : 0;
              }
              if (count < 2 || count == 5) continue;
              if (count == 2) {
                // x, y: the fifth taxa the two B-quartets leave out.
                std::size_t x = 5, y = 5;
                for (std::size_t k = 0; k < 5; ++k)
                  if (held[k]) (x == 5 ? x : y) = k;
                bool loose = false;
                for (std::size_t k = 0; k < 5; ++k) {
                  if (held[k]) continue;
                  // Places in the quartet without the k-th taxon.
                  loose |= !pairs(split[rank[k]], x - (x > k ? 1 : 0), y - (y > k ? 1 : 0));
                }
                if (!loose) continue;
              }
              for (std::size_t k = 0; k < 5; ++k) b[rank[k]] = 1;
              changed = true;
            }
  }
  return b;
}

struct Table {
  std::vector<std::int8_t> split;
  std::vector<std::uint8_t> b;
};

// Random splits (0 pairing none), or every split ab|cd of a < b < c < d, as
// on a caterpillar; B-quartets at random, about `b_share` of them. The draws
// are mt19937's own words, the same with every standard library.
Table random_table(std::size_t n, double b_share, unsigned seed, bool caterpillar = false) {
  std::mt19937 random(seed);
  const auto threshold = static_cast<std::uint32_t>(b_share * 4294967296.0);
  Table table;
  for (std::size_t i = 0; i < quartet_count(n); ++i) {
    table.split.push_back(static_cast<std::int8_t>(caterpillar ? 1 : random() % 4));
    table.b.push_back(random() < threshold ? 1 : 0);
  }
  return table;
}

TEST(BQuartetClosure, ReachesTheClosureOfTheRulesReadPerFiveSet) {
  std::size_t spread_somewhere = 0;
  for (std::size_t n : {5, 6, 8, 11}) {
    for (unsigned seed = 0; seed < 12; ++seed) {
      Table table = random_table(n, 1.2 / static_cast<double>(n * n), seed);
      const std::vector<std::uint8_t> expected = reference_closure(table.split, table.b, n);
      spread_somewhere += expected != table.b ? 1 : 0;
      EXPECT_EQ(spread_b_quartets(table.split, table.b, n, WorkControl{}), Outcome::completed);
      EXPECT_EQ(table.b, expected) << n << " taxa, seed " << seed;
    }
  }
  EXPECT_GT(spread_somewhere, 0u);
}

TEST(BQuartetClosure, SetsThatStraddleAWordReachTheSameClosure) {
  // 66 taxa, two words a bit set; a caterpillar's splits, which keep the
  // rules from filling the table.
  const std::size_t n = 66;
  for (unsigned seed : {1u, 2u}) {
    Table table = random_table(n, 1.0 / static_cast<double>(n * n), seed, true);
    std::size_t start = 0;
    for (std::uint8_t value : table.b) start += value;
    const std::vector<std::uint8_t> expected = reference_closure(table.split, table.b, n);
    spread_b_quartets(table.split, table.b, n, WorkControl{});
    EXPECT_EQ(table.b, expected);
    std::size_t end = 0;
    for (std::uint8_t value : table.b) end += value;
    EXPECT_LT(start, end);
    EXPECT_LT(end, table.b.size());
  }
}

// Every 4-subset of n taxa as rows in a shuffled order, each row's columns
// shuffled too, its split moved with them.
struct Rows {
  std::vector<std::int32_t> quartets;
  std::vector<std::int8_t> split;
  std::vector<std::uint8_t> b;
  std::vector<std::size_t> rank;
};

Rows shuffled_rows(const Table& table, std::size_t n, unsigned seed) {
  std::mt19937 random(seed);
  Rows rows;
  std::vector<std::array<std::size_t, 4>> subsets;
  std::array<std::size_t, 4> q = {0, 1, 2, 3};
  for (q[3] = 3; q[3] < n; ++q[3])
    for (q[2] = 2; q[2] < q[3]; ++q[2])
      for (q[1] = 1; q[1] < q[2]; ++q[1])
        for (q[0] = 0; q[0] < q[1]; ++q[0]) subsets.push_back(q);
  for (std::size_t i = subsets.size(); i > 1; --i) std::swap(subsets[i - 1], subsets[random() % i]);
  for (const auto& subset : subsets) {
    const std::size_t rank = rank_of(subset);
    std::array<std::size_t, 4> column = {0, 1, 2, 3};
    for (std::size_t i = 4; i > 1; --i) std::swap(column[i - 1], column[random() % i]);
    for (std::size_t slot = 0; slot < 4; ++slot)
      rows.quartets.push_back(static_cast<std::int32_t>(subset[column[slot]]));
    // The split pairs sorted places 0 and s: in the row's columns, the
    // column of place 0 and the column of place s, whose XOR is the split.
    const int s = table.split[rank];
    int in_row = 0;
    if (s >= 1 && s <= 3) {
      std::size_t first = 0, partner = 0;
      for (std::size_t slot = 0; slot < 4; ++slot) {
        if (column[slot] == 0) first = slot;
        if (column[slot] == static_cast<std::size_t>(s)) partner = slot;
      }
      in_row = static_cast<int>(first ^ partner);
    }
    rows.split.push_back(static_cast<std::int8_t>(in_row));
    rows.b.push_back(table.b[rank]);
    rows.rank.push_back(rank);
  }
  return rows;
}

TEST(BQuartetClosure, RowsInAnyOrderReachTheClosureOfTheirRanks) {
  std::size_t spread_somewhere = 0;
  for (unsigned seed : {3u, 4u, 5u}) {
    const std::size_t n = 11;
    Table table = random_table(n, 1.2 / static_cast<double>(n * n), seed);
    Rows rows = shuffled_rows(table, n, seed);
    const std::vector<std::uint8_t> start = table.b;
    spread_b_quartets(table.split, table.b, n, WorkControl{});
    spread_somewhere += start != table.b ? 1 : 0;
    const auto spread = spread_b_quartet_rows(rows.quartets, rows.split, rows.b, n, WorkControl{});
    EXPECT_TRUE(spread.every_quartet_once);
    for (std::size_t row = 0; row < rows.b.size(); ++row) EXPECT_EQ(rows.b[row], table.b[rows.rank[row]]) << row;
  }
  EXPECT_GT(spread_somewhere, 0u);
}

TEST(BQuartetClosure, RowsThatAreNotEveryQuartetOnceAreRefusedAndLeftAsTheyWere) {
  const std::size_t n = 7;
  const Table table = random_table(n, 0.3, 1);
  const Rows good = shuffled_rows(table, n, 1);
  const std::vector<std::function<void(Rows&)>> faults = {
      [](Rows& rows) { rows.quartets[5] = rows.quartets[4]; },                               // a taxon twice
      [](Rows& rows) { rows.quartets[2] = 7; },                                              // a taxon past the last
      [](Rows& rows) { rows.quartets[1] = -1; },                                             // a negative taxon
      [](Rows& rows) { std::copy_n(rows.quartets.begin(), 4, rows.quartets.begin() + 8); },  // a 4-subset twice
      [](Rows& rows) {                                                                       // a row short
        rows.quartets.resize(rows.quartets.size() - 4);
        rows.split.pop_back();
        rows.b.pop_back();
      },
  };
  for (std::size_t fault = 0; fault < faults.size(); ++fault) {
    Rows rows = good;
    faults[fault](rows);
    const std::vector<std::uint8_t> before = rows.b;
    EXPECT_FALSE(spread_b_quartet_rows(rows.quartets, rows.split, rows.b, n, WorkControl{}).every_quartet_once)
        << fault;
    EXPECT_EQ(rows.b, before) << fault;
  }
}

TEST(BQuartetClosure, StopsWhenAskedAndLeavesTheTableAsItWas) {
  const std::size_t n = 40;
  Table table = random_table(n, 0.5, 1);
  const std::vector<std::uint8_t> before = table.b;
  WorkControl control;
  control.stop = {[](void*) { return true; }, nullptr};
  EXPECT_EQ(spread_b_quartets(table.split, table.b, n, control), Outcome::stopped);
  EXPECT_EQ(table.b, before);
}

}  // namespace
