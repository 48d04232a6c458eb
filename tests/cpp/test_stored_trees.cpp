#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "sylvex/newick_parser.hpp"
#include "sylvex/stored_trees.hpp"

namespace {

template <class Array>
std::vector<typename Array::value_type> values(const Array& array) {
  return {array.begin(), array.end()};
}

// Lengths compared by their bits, so that -0.0 and 0.0 differ.
std::vector<std::uint64_t> length_bits(const sylvex::Tree& tree) {
  std::vector<std::uint64_t> bits;
  for (const double length : tree.branch_length) bits.push_back(std::bit_cast<std::uint64_t>(length));
  return bits;
}

void expect_same_arrays(const sylvex::Tree& stored, const sylvex::Tree& original) {
  EXPECT_EQ(values(stored.taxon), values(original.taxon));
  EXPECT_EQ(values(stored.parent), values(original.parent));
  EXPECT_EQ(length_bits(stored), length_bits(original));
  EXPECT_EQ(values(stored.first_child), values(original.first_child));
  EXPECT_EQ(values(stored.next_sibling), values(original.next_sibling));
  EXPECT_EQ(values(stored.child_count), values(original.child_count));
  EXPECT_EQ(stored.bifurcating_root, original.bifurcating_root);
}

// Stores each tree (vouching for the links of those `preorder_links`
// marks), then rebuilds it every way and checks every array against the
// parser's; returns the forms the trees were stored in.
std::vector<std::uint8_t> round_trip(const std::vector<sylvex::Tree>& trees,
                                     const std::vector<bool>& preorder_links = {}) {
  sylvex::BlockArena arena;
  sylvex::TreeStorer storer;
  sylvex::StoredTrees stored;
  for (std::size_t t = 0; t < trees.size(); ++t) {
    storer.add(trees[t], arena, stored, t < preorder_links.size() && preorder_links[t]);
  }
  EXPECT_EQ(stored.size(), trees.size());
  sylvex::TreeUnpacker unpacker;
  sylvex::BlockArena own;
  std::vector<std::uint8_t> forms;
  const std::vector<sylvex::Tree> all = sylvex::unpack_trees(stored);
  for (std::size_t t = 0; t < trees.size(); ++t) {
    SCOPED_TRACE("tree " + std::to_string(t));
    expect_same_arrays(unpacker.unpack(stored.trees[t]), trees[t]);
    expect_same_arrays(sylvex::unpack_tree(stored.trees[t], own), trees[t]);
    expect_same_arrays(all[t], trees[t]);
    forms.push_back(stored.trees[t].form);
  }
  return forms;
}

std::uint8_t form_of(const std::string& text, const sylvex::ParseOptions& options = {}) {
  sylvex::TaxonSet taxa;
  sylvex::NewickParser parser(options);
  std::vector<sylvex::Tree> trees{parser.parse(taxa, text)};
  SCOPED_TRACE(text);
  return round_trip(trees).front();
}

}  // namespace

TEST(StoredTrees, EachShapeRebuildsExactlyInItsForm) {
  using namespace sylvex::stored_form;
  struct Case {
    const char* text;
    std::uint8_t form;
  };
  const Case cases[] = {
      {"((a,b),(c,d));", 0},
      {"(a,b,(c,d));", 0},
      {"", 0},            // a root alone
      {"a;", 0},          // a root that is a leaf
      {"(,(,));", 0},     // unlabelled leaves
      {"(((a)),b);", 0},  // unary nodes
      {"((a,b)90:0.5,c:1)root:2;", lengths},
      {"(a:-0,b);", lengths},      // -0.0 is kept as written
      {"(a,b):5;", 0},             // the root's length needs no lengths below it
      {"((a,b),c));)", 0},         // closing past the root
      {"(a,a,b);", 0},             // a repeated label
      {"(a,b),(c,d);", verbatim},  // a top-level comma hangs nodes off the root
      {"a(b,c);", verbatim},       // a name on a node that gains children
      {"((a,b)(c));", verbatim},   // a second child list for one node
  };
  for (const Case& c : cases) EXPECT_EQ(form_of(c.text), c.form) << c.text;
  sylvex::ParseOptions contracted;
  contracted.contract_support = 50;
  EXPECT_EQ(form_of("(((a,b)40,c)60,(d,e)10);", contracted), 0);
}

TEST(StoredTrees, LargeChildCountsAndTaxonIdsTakeTheirWideForms) {
  sylvex::TaxonSet taxa;
  for (int id = 0; id < 70000; ++id) taxa.request("n" + std::to_string(id));
  std::string star = "(";
  for (int leaf = 0; leaf < 300; ++leaf) star += "n" + std::to_string(leaf * 233) + ",";
  star += "(n1,n2));";
  sylvex::NewickParser parser;
  // The last puts a name of a large id on a node that gains children.
  const std::vector<sylvex::Tree> trees{parser.parse(taxa, star), parser.parse(taxa, "((n65534,n65535),n1);"),
                                        parser.parse(taxa, "((n65533,n0),n1);"),
                                        parser.parse(taxa, "(n65535(n1,n2),n3);")};
  const std::vector<std::uint8_t> forms = round_trip(trees);
  using namespace sylvex::stored_form;
  EXPECT_EQ(forms, (std::vector<std::uint8_t>{wide_taxa, wide_taxa, 0, verbatim}));
}

// Texts drawn from Newick's tokens in any order (a length always ends), most of them no proper
// tree, parsed leniently and with contraction: whatever arrays the parser
// makes of them come back bit for bit.
TEST(StoredTrees, AnyTextTheParserReadsComesBackExactly) {
  const char* const tokens[] = {"(", "(",   ")",   ")",    ",",      ",", "a",   "b",
                                "c", ":1,", ":0)", ":-0,", ":2e-3)", "x", "[c]", ";"};
  std::mt19937 random(7);
  std::uniform_int_distribution<std::size_t> token(0, std::size(tokens) - 1);
  std::uniform_int_distribution<int> length(0, 40);
  sylvex::ParseOptions contracted;
  contracted.contract_length = 0.5;
  for (const sylvex::ParseOptions& options : {sylvex::ParseOptions{}, contracted}) {
    sylvex::TaxonSet taxa;
    sylvex::NewickParser parser(options);
    std::vector<sylvex::Tree> trees;
    std::vector<bool> vouched;
    for (int k = 0; k < 3000; ++k) {
      std::string text;
      for (int n = length(random); n > 0; --n) text += tokens[token(random)];
      trees.push_back(parser.parse(taxa, text));
      vouched.push_back(parser.preorder_links());
    }
    const std::vector<std::uint8_t> checked = round_trip(trees);
    // The parser vouches only for links the check finds plain: a tree it
    // vouches for is stored as the checked one is.
    EXPECT_EQ(round_trip(trees, vouched), checked);
    std::size_t verbatim = 0;
    for (const std::uint8_t form : checked) verbatim += (form & sylvex::stored_form::verbatim) != 0 ? 1 : 0;
    // Both forms are met, and without contraction trees with and without
    // the parser's word.
    EXPECT_GT(verbatim, 0u);
    EXPECT_LT(verbatim, checked.size());
    EXPECT_EQ(std::count(vouched.begin(), vouched.end(), true) > 0, !options.contract_length.has_value());
    EXPECT_GT(std::count(vouched.begin(), vouched.end(), false), 0);
  }
}
