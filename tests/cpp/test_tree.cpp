/*
 * Checks the walk over a parsed tree's child links, and its two node counts. Each test parses
 * Newick text with a fresh TaxonSet; the last then overwrites links by hand to see bad ids
 * rejected.
 */
#include <gtest/gtest.h>

#include "sylvex/internal_error.hpp"
#include "sylvex/newick_parser.hpp"
#include "sylvex/tree.hpp"

using sylvex::InternalError;
using sylvex::TaxonSet;
using sylvex::Tree;

namespace {

std::vector<std::int32_t> children_of(const Tree& tree, std::size_t node) {
  std::vector<std::int32_t> result;
  auto it = tree.children(node);
  while (auto child = it.next()) result.push_back(*child);
  EXPECT_FALSE(it.next().has_value());  // stays exhausted
  return result;
}

}  // namespace

TEST(Tree, ChildrenInLeftToRightOrder) {
  TaxonSet taxa;
  const Tree tree = sylvex::parse_newick(taxa, "((A,B),D);");
  // Ids follow the text in preorder: root 0, (A,B) 1, A 2, B 3, D 4.
  EXPECT_EQ(children_of(tree, 0), (std::vector<std::int32_t>{1, 4}));
  EXPECT_EQ(children_of(tree, 1), (std::vector<std::int32_t>{2, 3}));
  EXPECT_TRUE(children_of(tree, 2).empty());
}

TEST(Tree, NumNodesDropsABifurcatingRoot) {
  struct Case {
    const char* text;
    std::size_t nodes;
    std::size_t num_nodes;
  };
  for (const Case& c :
       {Case{"(A,B);", 3, 2}, Case{"(A,B,D);", 4, 4}, Case{"A;", 1, 1}, Case{"", 1, 1}, Case{"((A,B),(C,D));", 7, 6}}) {
    TaxonSet taxa;
    const Tree tree = sylvex::parse_newick(taxa, c.text);
    EXPECT_EQ(tree.node_count(), c.nodes) << c.text;
    // Only a root with exactly two children is left out: ((A,B),(C,D)) gives 7 - 1 = 6, while
    // (A,B,D) keeps all 4.
    EXPECT_EQ(tree.num_nodes(), c.num_nodes) << c.text;
  }
}

TEST(Tree, BadIdsAreInternalErrors) {
  TaxonSet taxa;
  Tree tree = sylvex::parse_newick(taxa, "(A,B);");
  EXPECT_THROW(tree.children(3), InternalError);
  tree.next_sibling[1] = 7;  // a corrupt link, never made by the parser
  auto it = tree.children(0);
  // Node 1 is itself valid, so the bad link surfaces one step later.
  EXPECT_EQ(it.next(), 1);
  EXPECT_THROW(it.next(), InternalError);
  // A negative link like this must throw, not pass for a childless node.
  tree.first_child[0] = -5;
  auto negative = tree.children(0);
  EXPECT_THROW(negative.next(), InternalError);
}
