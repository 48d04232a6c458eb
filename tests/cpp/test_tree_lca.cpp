#include "lca/tree_lca.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "indexed_tree.hpp"
#include "support/pair_record_topology.hpp"
#include "topology/topology.hpp"
#include "sylvex/internal_error.hpp"

using torvane::TourPosition;

namespace {

std::vector<std::uint32_t> table_row(const torvane::TreeLCA& index, std::size_t level) {
  std::vector<std::uint32_t> row;
  for (std::size_t i = 0; i < index.sparse_table.columns(); ++i) row.push_back(index.sparse_table.at(level, i));
  return row;
}

}  // namespace

TEST(TreeLCA, WorkedExampleWithBifurcatingRoot) {
  const IndexedTree t("((P:1,Q:2):3,R:4);");
  const auto& index = t.index;
  EXPECT_EQ(index.euler_tour, (std::vector<std::uint32_t>{0, 1, 2, 1, 3, 1, 0, 4, 0, 0}));
  EXPECT_EQ(index.root_distance, (std::vector<double>{0, 3, 4, 3, 5, 3, 0, 4, 0, 0}));
  EXPECT_EQ(index.depth, (std::vector<std::uint32_t>{0, 1, 2, 1, 2, 1, 0, 1, 0, 0}));
  EXPECT_EQ(index.taxon_position, (std::vector<std::uint32_t>{2, 4, 7}));
  ASSERT_EQ(index.sparse_table.columns(), 8u);
  ASSERT_EQ(index.sparse_table.rows(), 4u);
  EXPECT_EQ(table_row(index, 0), (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(table_row(index, 1), (std::vector<std::uint32_t>{0, 1, 3, 3, 5, 6, 6, 0}));
  EXPECT_EQ(index.sparse_table.at(2, 2), 5u);  // slots 3 and 5 tie: the build keeps the right
  EXPECT_EQ(table_row(index, 3), (std::vector<std::uint32_t>{6, 0, 0, 0, 0, 0, 0, 0}));

  const auto pq = index.query_lca(2, 4);
  EXPECT_EQ(pq.position, 3u);
  EXPECT_EQ(pq.depth, 1u);
  EXPECT_EQ(index.euler_tour[pq.position], 1u);
  const auto pr = index.query_lca(7, 2);
  EXPECT_EQ(pr.position, 6u);
  EXPECT_EQ(pr.depth, 0u);
}

TEST(TreeLCA, MultifurcatingRootKeepsAZeroSlotColumn) {
  const IndexedTree t("(P,Q,R);");
  const auto& index = t.index;
  EXPECT_EQ(index.euler_tour, (std::vector<std::uint32_t>{0, 1, 0, 2, 0, 3, 0, 0}));
  EXPECT_EQ(index.taxon_position, (std::vector<std::uint32_t>{1, 3, 5}));
  EXPECT_EQ(index.sparse_table.columns(), 8u);
  EXPECT_EQ(index.sparse_table.rows(), 4u);
  EXPECT_EQ(table_row(index, 1), (std::vector<std::uint32_t>{0, 2, 2, 4, 4, 6, 7, 0}));
  EXPECT_EQ(index.query_lca(1, 3).position, 2u);
  EXPECT_EQ(index.query_lca(1, 5).position, 4u);
  EXPECT_EQ(index.query_lca(3, 5).position, 4u);
}

TEST(TreeLCA, SmallTrees) {
  const IndexedTree pair("(P,Q);");
  EXPECT_EQ(pair.index.euler_tour, (std::vector<std::uint32_t>{0, 1, 0, 2, 0, 0}));
  EXPECT_EQ(pair.index.sparse_table.columns(), 4u);
  EXPECT_EQ(pair.index.sparse_table.rows(), 3u);
  EXPECT_EQ(pair.index.query_lca(1, 3).position, 2u);

  const IndexedTree single("P;");
  EXPECT_EQ(single.index.euler_tour.size(), 2u);
  EXPECT_EQ(single.index.taxon_position, (std::vector<std::uint32_t>{0}));  // reads as absent
  EXPECT_EQ(single.index.sparse_table.columns(), 2u);

  const IndexedTree empty("");
  EXPECT_TRUE(empty.index.taxon_position.empty());
}

TEST(TreeLCA, TaxaAbsentFromTheTreeHavePositionZero) {
  sylvex::TaxonSet taxa;
  const sylvex::Tree first = sylvex::parse_newick(taxa, "(A,B);");
  const sylvex::Tree second = sylvex::parse_newick(taxa, "(C,(A,D));");
  const torvane::TreeLCA index = torvane::construct_lca(taxa, first);
  EXPECT_EQ(index.taxon_position, (std::vector<std::uint32_t>{1, 3, 0, 0}));
  EXPECT_EQ(torvane::construct_lca(taxa, second).taxon_position,
            (std::vector<std::uint32_t>{4, 0, 1, 6}));
}

TEST(TreeLCA, RootLengthNeverCountsAndMissingLengthsAreZero) {
  const IndexedTree t("((A:1,B):2,C:4):100;");
  EXPECT_EQ(t.index.root_distance[t.position("A")], 3.0);
  EXPECT_EQ(t.index.root_distance[t.position("B")], 2.0);
  EXPECT_EQ(t.index.root_distance[t.position("C")], 4.0);
  EXPECT_EQ(t.index.root_distance[0], 0.0);
}

TEST(TreeLCA, QueryOfAPositionWithItself) {
  const IndexedTree t("((A,B),(C,D));");
  for (TourPosition p = 0; p < t.index.column_count(); ++p) {
    const auto lca = t.index.query_lca(p, p);
    EXPECT_EQ(lca.position, p);
    EXPECT_EQ(lca.depth, t.index.depth[p]);
  }
}

TEST(TreeLCA, PositionsOutsideTheTableAreInternalErrors) {
  const IndexedTree t("((A,B),C);");
  const auto columns = static_cast<TourPosition>(t.index.column_count());
  EXPECT_THROW(t.index.query_lca(0, columns), sylvex::InternalError);
  EXPECT_THROW(t.index.query_lca(columns + 100, 1), sylvex::InternalError);
  EXPECT_THROW(t.index.range_min(3, 2), sylvex::InternalError);
  EXPECT_THROW(torvane::retrieve_quartet_topology(t.index, {1, 2, 3, 0xFFFFFFFF}), sylvex::InternalError);
  EXPECT_THROW(torvane::retrieve_quintet_topology(t.index, {1, 2, 3, 4, columns}), sylvex::InternalError);
  EXPECT_THROW(torvane::pair_record_quartet_topology(t.index, {1, 2, 3, 0xFFFFFFFF}), sylvex::InternalError);
  EXPECT_THROW(torvane::pair_record_quintet_topology(t.index, {columns, 2, 3, 4, 1}), sylvex::InternalError);
  EXPECT_THROW(t.index.sparse_table.at(t.index.sparse_table.rows(), 0), sylvex::InternalError);
}

TEST(TreeLCA, CorruptTreesFailInsteadOfOverrunning) {
  sylvex::TaxonSet taxa;
  sylvex::Tree tree = sylvex::parse_newick(taxa, "(A,B);");
  tree.next_sibling[2] = 1;  // a cycle among the root's children
  EXPECT_THROW(torvane::construct_lca(taxa, tree), sylvex::InternalError);
  sylvex::Tree foreign = sylvex::parse_newick(taxa, "(A,B);");
  foreign.taxon[1] = 7;  // a taxon id the set does not have
  EXPECT_THROW(torvane::construct_lca(taxa, foreign), sylvex::InternalError);
}

// Random trees against a naive LCA found by walking parent links.
TEST(TreeLCA, AgreesWithParentWalkOnRandomTrees) {
  const unsigned seed = 20261220;
  std::printf("random tree seed %u\n", seed);
  std::mt19937 random(seed);
  for (int round = 0; round < 200; ++round) {
    // Build random Newick text: repeatedly join random subtrees, sometimes
    // three at a time.
    std::vector<std::string> parts;
    const int leaves = 2 + static_cast<int>(random() % 40);
    for (int i = 0; i < leaves; ++i) parts.push_back("t" + std::to_string(i));
    while (parts.size() > 1) {
      const std::size_t arity = parts.size() >= 3 && random() % 4 == 0 ? 3 : 2;
      std::string joined = "(";
      for (std::size_t k = 0; k < arity; ++k) {
        const std::size_t pick = random() % parts.size();
        joined += (k ? "," : "") + parts[pick] + ":" + std::to_string(random() % 10);
        parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(pick));
      }
      parts.push_back(joined + ")");
    }
    const IndexedTree t(parts[0] + ";");
    const auto& tree = t.tree;
    const auto depth_of = [&tree](std::int32_t v) {
      int d = 0;
      while (v != 0) v = tree.parent[static_cast<std::size_t>(v)], ++d;
      return d;
    };
    for (int x = 0; x < leaves; ++x) {
      for (int y = 0; y < leaves; ++y) {
        const std::string a = "t" + std::to_string(x);
        const std::string b = "t" + std::to_string(y);
        const TourPosition pa = t.position(a);
        const TourPosition pb = t.position(b);
        std::int32_t u = static_cast<std::int32_t>(t.index.euler_tour[pa]);
        std::int32_t v = static_cast<std::int32_t>(t.index.euler_tour[pb]);
        while (depth_of(u) > depth_of(v)) u = tree.parent[static_cast<std::size_t>(u)];
        while (depth_of(v) > depth_of(u)) v = tree.parent[static_cast<std::size_t>(v)];
        while (u != v) u = tree.parent[static_cast<std::size_t>(u)], v = tree.parent[static_cast<std::size_t>(v)];
        const auto lca = t.index.query_lca(pa, pb);
        ASSERT_EQ(t.index.euler_tour[lca.position], static_cast<std::uint32_t>(u))
            << "round " << round << " " << a << " " << b << " in " << parts[0];
        ASSERT_EQ(lca.depth, static_cast<std::uint32_t>(depth_of(u)));
      }
    }
  }
}

// Every cell of the table against a scan of its window, on trees whose
// tables have from one to twelve levels and column counts on both sides of
// the block sizes the build works in.
TEST(TreeLCA, EveryTableCellIsTheMinimumOfItsWindow) {
  std::mt19937 random(20261220);
  for (const int leaves : {1, 2, 3, 4, 5, 7, 8, 9, 16, 31, 33, 64, 65, 100, 257, 700}) {
    for (const bool caterpillar : {false, true}) {
      std::vector<std::string> parts;
      for (int i = 0; i < leaves; ++i) parts.push_back("t" + std::to_string(i));
      while (parts.size() > 1) {
        const std::size_t arity = parts.size() >= 3 && random() % 3 == 0 ? 3 : 2;
        std::string joined = "(";
        for (std::size_t k = 0; k < arity; ++k) {
          const std::size_t pick = caterpillar ? 0 : random() % parts.size();
          joined += (k ? "," : "") + parts[pick];
          parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(pick));
        }
        parts.push_back(joined + ")");
      }
      const IndexedTree t(parts[0] + ";");
      const auto& table = t.index.sparse_table;
      const std::size_t columns = table.columns();
      for (std::size_t level = 0; level < table.rows(); ++level) {
        const std::size_t width = std::size_t{1} << level;
        for (std::size_t i = 0; i < columns; ++i) {
          // The shallowest position of the window, the rightmost on equal
          // depths; 0 where the window runs past the table.
          std::size_t best = 0;
          if (i + width <= columns) {
            best = i;
            for (std::size_t p = i; p < i + width; ++p) {
              if (t.index.depth[p] <= t.index.depth[best]) best = p;
            }
          }
          ASSERT_EQ(table.at(level, i), best) << leaves << " leaves, level " << level << ", column " << i;
        }
      }
    }
  }
}

TEST(TreeLCA, MillionLeafCaterpillarIndexesWithoutRecursion) {
  constexpr int leaves = 1000000;
  std::string text;
  text.reserve(static_cast<std::size_t>(leaves) * 12);
  for (int i = 1; i < leaves; ++i) text += '(';
  text += "l0";
  for (int i = 1; i < leaves; ++i) text += ",l" + std::to_string(i) + ")";
  text += ';';
  const IndexedTree t(text);
  EXPECT_EQ(t.tree.node_count(), 2u * leaves - 1);
  const auto deepest = t.position("l0");
  const auto next = t.position("l1");
  const auto last = t.position("l" + std::to_string(leaves - 1));
  EXPECT_EQ(t.index.depth[deepest], static_cast<std::uint32_t>(leaves - 1));
  EXPECT_EQ(t.index.query_lca(deepest, next).depth, static_cast<std::uint32_t>(leaves - 2));
  EXPECT_EQ(t.index.query_lca(deepest, last).position, t.index.query_lca(next, last).position);
  EXPECT_EQ(t.index.query_lca(deepest, last).depth, 0u);
}
