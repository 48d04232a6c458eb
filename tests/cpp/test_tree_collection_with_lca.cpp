/*
 * Checks the ten pairwise distances computed for five taxa of a tree, and the building of one LCA
 * index per tree of a collection. The distance tests turn names into tour positions and pass them
 * with the tree's index to TreeLCAExtras; the collection test parses its texts into one shared
 * taxon set first and then indexes them together.
 */
#include <gtest/gtest.h>

#include "indexed_tree.hpp"
#include "lca/tree_collection_with_lca.hpp"
#include "sylvex/newick_parser.hpp"

using torvane::PairDistances;

namespace {

// The list must hold at least five names, as p[0] to p[4] are read unchecked.
PairDistances distances(const IndexedTree& t, std::initializer_list<const char*> names) {
  std::vector<torvane::TourPosition> p;
  for (const char* name : names) p.push_back(t.position(name));
  return torvane::TreeLCAExtras{}.retrieve_branch_length_distances(t.index, p[0], p[1], p[2], p[3], p[4]);
}

}  // namespace

TEST(BranchLengthDistances, WorkedExample) {
  const IndexedTree t("((P:1,Q:2):3,(R:4,S:5):6,T:7);");
  // Pairs run PQ, PR, PS, PT, QR, QS, QT, RS, RT, ST. P to R is 1 + 3 + 6 + 4 = 14, and P to T is
  // 1 + 3 + 7 = 11.
  EXPECT_EQ(distances(t, {"P", "Q", "R", "S", "T"}), (PairDistances{3, 14, 15, 11, 15, 16, 12, 9, 17, 18}));
}

TEST(BranchLengthDistances, SpecialCases) {
  EXPECT_EQ(distances(IndexedTree("((a,b),c,(d,e));"), {"a", "b", "c", "d", "e"}), PairDistances{});
  const IndexedTree t("((a:1,b:2):0.5,(c:1,d:1):1,e:3):9;");
  EXPECT_EQ(distances(t, {"a", "b", "c", "d", "e"}), (PairDistances{3.0, 3.5, 3.5, 4.5, 4.5, 4.5, 5.5, 2.0, 5.0, 5.0}));
  // The same taxon twice gives 0 for that pair; a root pair is the sum of
  // the two root distances, whatever the root's own length.
  const PairDistances repeated = distances(t, {"a", "a", "b", "c", "e"});
  EXPECT_EQ(repeated[0], 0.0);
  // Entry 3 pairs the first name with the fifth, here a and e.
  EXPECT_EQ(repeated[3], 1.5 + 3.0);
  // Negative lengths are summed as they stand.
  EXPECT_EQ(distances(IndexedTree("((a:-1,b:2):1,c,d,e);"), {"a", "b", "c", "d", "e"})[0], 1.0);
}

TEST(TreeCollectionWithLCA, OneIndexPerTreeInFileOrder) {
  sylvex::TreeCollection collection;
  for (const char* text : {"(A,B);", "", "((A,C),(D,B));", "(C,D,E);"}) {
    collection.trees.push_back(sylvex::parse_newick(collection.taxon_set, text));
  }
  const auto indexed = torvane::TreeCollectionWithLCA::from_tree_collection(std::move(collection));
  ASSERT_EQ(indexed.tree_count(), 4u);
  EXPECT_EQ(indexed.lcas.size(), 4u);
  EXPECT_EQ(indexed.extras.size(), 4u);
  const auto positions = [&indexed](std::size_t tree) {
    std::vector<torvane::TourPosition> p;
    for (std::size_t id = 0; id < 5; ++id) p.push_back(indexed.lcas[tree].position_of(id));  // the final taxon set
    return p;
  };
  EXPECT_EQ(positions(0), (std::vector<torvane::TourPosition>{1, 3, 0, 0, 0}));
  EXPECT_EQ(positions(1), (std::vector<torvane::TourPosition>{0, 0, 0, 0, 0}));
  // In preorder A, C, D, B take slots 1, 3, 5, 7; listed by id, A to E, that is 1, 7, 3, 5, and 0
  // for the absent E.
  EXPECT_EQ(positions(2), (std::vector<torvane::TourPosition>{1, 7, 3, 5, 0}));
  EXPECT_EQ(positions(3), (std::vector<torvane::TourPosition>{0, 0, 1, 3, 5}));
}
