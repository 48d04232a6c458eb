#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sylvex/newick_parser.hpp"
#include "sylvex/tree_facts.hpp"

namespace {

sylvex::TreeFacts facts_of(const std::string& text) {
  sylvex::TaxonSet taxa;
  const sylvex::Tree tree = sylvex::parse_newick(taxa, text);
  std::vector<std::uint32_t> seen(taxa.len(), 0);
  return sylvex::tree_facts(tree, seen, 1);
}

}  // namespace

TEST(TreeFacts, ResolvedMeansBinaryOnceUnrootedOnTheTaxa) {
  struct Case {
    const char* text;
    bool resolved;
  };
  const Case cases[] = {
      {"((a,b),(c,d));", true},       {"(a,b,(c,d));", true},  // a trifurcating root is an unrooted binary tree
      {"(a,b,c,d);", false},                                   // a star
      {"((a,b,c),(d,e));", false},                             // a polytomy below the root
      {"(((a,b)),((c)),d);", true},                            // unary nodes are not branchings
      {"((a,b),(c,),d);", true},                               // an unlabelled leaf is not a taxon
      {"((a,b),(,),(c,d));", true},                            // nor is a clade of them: the root has two branches left
      {"(((a,b),(c,d)),(,));", true}, {"(a,b,c);", true},      // fewer than four taxa
      {"((a,b),c,(d,e),f);", false},
  };
  for (const Case& c : cases) EXPECT_EQ(facts_of(c.text).resolved, c.resolved) << c.text;
}

TEST(TreeFacts, RepeatedLabelsCountAsLeavesNotTaxa) {
  const sylvex::TreeFacts facts = facts_of("((a,b),(a,(c,d)));");
  EXPECT_EQ(facts.taxa, 4);
  EXPECT_EQ(facts.leaves, 5);
  EXPECT_FALSE(facts.resolved);
}

TEST(TreeFacts, NewickTextRoundTrips) {
  sylvex::TaxonSet taxa;
  const char* texts[] = {"((a:1,b:2):0.5,(c:1e-07,d:3));", "(x,(y,z));", "a;"};
  const char* expected[] = {"((a:1,b:2):0.5,(c:1e-07,d:3):0);", "(x,(y,z));", "a;"};
  for (std::size_t i = 0; i < 3; ++i) {
    const sylvex::Tree tree = sylvex::parse_newick(taxa, texts[i]);
    EXPECT_EQ(sylvex::newick_text(tree, taxa), expected[i]);
  }
}
