/*
 * Checks the Newick parser by comparing the arrays of a Tree, which hold one entry per node in
 * preorder, and the names its TaxonSet collects. Most tests go through parse, which gives each
 * text a fresh TaxonSet; expect_same_tree compares two texts that way, and parse_failure returns
 * the message of a refused one. The earlier tests fix what the default, lenient reading accepts.
 * The later ones set ParseOptions for contraction, quoted labels, NEXUS tokens and repeated
 * labels, and some reuse one parser to show what carries over between trees.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "sylvex/branch_length.hpp"
#include "sylvex/internal_error.hpp"
#include "sylvex/newick_parser.hpp"

using sylvex::InternalError;
using sylvex::TaxonSet;
using sylvex::Tree;

namespace {

// The two belong together: a leaf's entry in tree.taxon is an index into taxa.taxon_names and
// means nothing without it.
struct Parsed {
  TaxonSet taxa;
  Tree tree;
};

// The set starts empty on each call, so taxon ids count from 0 in the order in which the names
// first appear in the text.
Parsed parse(std::string_view text) {
  Parsed parsed;
  parsed.tree = sylvex::parse_newick(parsed.taxa, text);
  return parsed;
}

// The two texts are read into separate sets, so equal taxon ids prove equal leaves only together
// with the comparison of the names at the end.
void expect_same_tree(std::string_view text, std::string_view reference) {
  const Parsed a = parse(text);
  const Parsed b = parse(reference);
  EXPECT_EQ(a.tree.taxon, b.tree.taxon) << text;
  EXPECT_EQ(a.tree.parent, b.tree.parent) << text;
  EXPECT_EQ(a.tree.branch_length, b.tree.branch_length) << text;
  EXPECT_EQ(a.tree.first_child, b.tree.first_child) << text;
  EXPECT_EQ(a.tree.next_sibling, b.tree.next_sibling) << text;
  EXPECT_EQ(a.tree.child_count, b.tree.child_count) << text;
  EXPECT_EQ(a.tree.bifurcating_root, b.tree.bifurcating_root) << text;
  EXPECT_EQ(a.taxa.taxon_names, b.taxa.taxon_names) << text;
}

void expect_invalid_number(std::string_view text) {
  TaxonSet taxa;
  try {
    (void)sylvex::parse_newick(taxa, text);
    ADD_FAILURE() << "\"" << text << "\" should fail";
  } catch (const InternalError& error) {
    // InternalError is thrown for other reasons too, such as the node limit, so the message is
    // checked as well as the type.
    EXPECT_NE(error.message().find("Invalid floating-point number"), std::string::npos) << text;
  }
}

using Names = std::vector<std::string>;

}  // namespace

// Preorder gives root 0, X 1, A 2, B 3 and D 4. The root is its own parent and has the length -1,
// while a missing length elsewhere, as on D, is 0. X labels an inner node, so it gets the taxon -1
// and is not interned.
TEST(NewickParser, WorkedExample) {
  const Parsed p = parse("((A:1,B:2)X:0.5,D);");
  EXPECT_EQ(p.taxa.taxon_names, (Names{"A", "B", "D"}));
  EXPECT_EQ(p.tree.taxon, (std::vector<std::int32_t>{-42, -1, 0, 1, 2}));
  EXPECT_EQ(p.tree.parent, (std::vector<std::int32_t>{0, 0, 1, 1, 0}));
  EXPECT_EQ(p.tree.branch_length, (std::vector<double>{-1.0, 0.5, 1.0, 2.0, 0.0}));
  EXPECT_EQ(p.tree.first_child, (std::vector<std::int32_t>{1, 2, -1, -1, -1}));
  EXPECT_EQ(p.tree.next_sibling, (std::vector<std::int32_t>{-1, 4, 3, -1, -1}));
  EXPECT_EQ(p.tree.child_count, (std::vector<std::int32_t>{2, 2, 0, 0, 0}));
  EXPECT_EQ(p.tree.bifurcating_root, 1);
  // There are five ids but num_nodes() is 4 here, where bifurcating_root is 1; use node_count() to
  // size or walk the arrays.
  EXPECT_EQ(p.tree.num_nodes(), 4u);
}

TEST(NewickParser, EmptyTextIsOneBareRoot) {
  // Nothing to read is not an error: the root stays alone, with the taxon -42 that marks a root
  // without a leaf label.
  for (const char* text : {"", "   ", ";"}) {
    const Parsed p = parse(text);
    EXPECT_EQ(p.tree.taxon, (std::vector<std::int32_t>{-42})) << '"' << text << '"';
    EXPECT_EQ(p.tree.parent, (std::vector<std::int32_t>{0}));
    EXPECT_EQ(p.tree.branch_length, (std::vector<double>{-1.0}));
    EXPECT_EQ(p.tree.child_count, (std::vector<std::int32_t>{0}));
    EXPECT_EQ(p.tree.num_nodes(), 1u);
    EXPECT_EQ(p.taxa.len(), 0u);
  }
}

TEST(NewickParser, SingleLabelledNodeCarriesItsTaxon) {
  const Parsed p = parse("A;");
  // A root without children is a leaf too, so its label is interned and replaces the -42.
  EXPECT_EQ(p.tree.taxon, (std::vector<std::int32_t>{0}));
  EXPECT_EQ(p.taxa.taxon_names, (Names{"A"}));
}

TEST(NewickParser, RootArity) {
  EXPECT_EQ(parse("(A,B);").tree.bifurcating_root, 1);
  EXPECT_EQ(parse("(A,B,D);").tree.bifurcating_root, 0);
  EXPECT_EQ(parse("(A,B,D);").tree.node_count(), 4u);
}

TEST(NewickParser, LabelsAreTakenVerbatim) {
  // A space before a label goes, but a space after it, a tab, a carriage return and quotes stay
  // part of the name. The text with a NUL is built with its length, 8, because a plain conversion
  // from the literal would stop at the NUL.
  const std::pair<std::string, Names> cases[] = {
      {"(A ,B);", {"A ", "B"}},
      {"( A,B);", {"A", "B"}},
      {"(Homo sapiens,B);", {"Homo sapiens", "B"}},
      {"('A',B);", {"'A'", "B"}},
      {"(\"A\",B);", {"\"A\"", "B"}},
      {"(A,\tB);", {"A", "\tB"}},
      {"(A,\rB);", {"A", "\rB"}},
      {"(a(b]c,d);", {"a(b]c", "d"}},
      {"(\xC3\xA9t\xC3\xA9,\xE4\xB8\xAD);", {"\xC3\xA9t\xC3\xA9", "\xE4\xB8\xAD"}},
      {std::string("(A\0B,C);", 8), {std::string("A\0B", 3), "C"}},
      {"(A,A);", {"A"}},
  };
  for (const auto& [text, names] : cases) EXPECT_EQ(parse(text).taxa.taxon_names, names) << text;
  const Parsed repeated = parse("(A,A);");
  // A repeated name adds a second node but no second taxon: both leaves carry the same id.
  EXPECT_EQ(repeated.tree.taxon[1], repeated.tree.taxon[2]);
}

TEST(NewickParser, BranchLengths) {
  EXPECT_EQ(parse("(A:1e-3,B:.5);").tree.branch_length, (std::vector<double>{-1.0, 0.001, 0.5}));
  // A colon with nothing behind it reads as a missing length, 0 for a leaf, and does not fail.
  EXPECT_EQ(parse("(A:,B);").tree.branch_length, (std::vector<double>{-1.0, 0.0, 0.0}));
  EXPECT_EQ(parse("(A:1,B):;").tree.branch_length[0], -1.0);  // an empty root length keeps -1
  // A label behind a closing parenthesis belongs to the inner node, here the root, whose length
  // 0.1 replaces the default -1.
  const Parsed support = parse("(A,B)95:0.1;");
  EXPECT_EQ(support.tree.branch_length[0], 0.1);
  EXPECT_EQ(support.taxa.taxon_names, (Names{"A", "B"}));  // 95 not interned
}

// The parser reads most lengths in one pass over the line and hands the rest
// to parse_branch_length; both must give the same double, or both fail, for
// each token wherever it sits relative to the end of the line.
TEST(NewickParser, LengthsReadInOnePassAgreeWithTheFullParser) {
  // The tokens vary the number of digits, the place of the point, the sign and the exponent; the
  // last ones are not numbers at all.
  const char* tokens[] = {"0.016828",
                          "0.01682",
                          ".1234567",
                          "1.234567",
                          "123456.7",
                          "1234567.",
                          "12",
                          "1234567",
                          "12345678",
                          "123456789",
                          "0.1234567",
                          "0.0000001",
                          "-.1234567",
                          "-0.5",
                          "+.25",
                          ".5",
                          "5.",
                          "0",
                          "-0",
                          "1.5e-3",
                          "1.5E3",
                          "2e22",
                          "1e23",
                          "1e-400",
                          "0.0204923957271",
                          "1234567.12345678",
                          "0.000000000000001",
                          "0.10224100141475714332",
                          "9007199254740993",
                          "00000000000000000000001",
                          "0.5.5",
                          "1e",
                          "1e+",
                          "1.2.3",
                          "1-2",
                          "+",
                          "-",
                          "."};
  for (const char* token : tokens) {
    // The full parser alone sets the expectation: either a value, or valid = false if it throws.
    double expected = 0.0;
    bool valid = true;
    try {
      expected = sylvex::parse_branch_length(token);
    } catch (const InternalError&) {
      valid = false;
    }
    // The empty tail puts the token at the very end of the text, the others leave from one to many
    // characters behind it. The unclosed parenthesis is no error, so any exception comes from the
    // number.
    for (const std::string& tail : {std::string(), std::string(")"), std::string(",B);"), std::string("[c]);"),
                                    std::string(",Bbbbbbbbbbbbbbbbbb:1);")}) {
      const std::string text = std::string("(A:") + token + tail;
      TaxonSet taxa;
      try {
        const Tree tree = sylvex::parse_newick(taxa, text);
        EXPECT_TRUE(valid) << text;
        // The root is node 0, so A and its length are at index 1. The bits are compared so that
        // "-0" has to keep its sign on both ways.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(tree.branch_length[1]), std::bit_cast<std::uint64_t>(expected)) << text;
      } catch (const InternalError&) {
        EXPECT_FALSE(valid) << text;
      }
    }
  }
}

TEST(NewickParser, InvalidLengthsFail) {
  // A blank, a second colon or an opening parenthesis does not end a length quietly: "1 " and
  // "1:2" fail as numbers. The one with nan(1) shows that the root's length is held to the same
  // rule.
  for (const char* text :
       {"(A: 1,B);", "(A:1 ,B);", "(A:1:2,B);", "(A:x,B);", "(A:1(,B);", "(A,B):nan(1);", "(A:0x10,B);", "(A:1:,B);"}) {
    expect_invalid_number(text);
  }
}

TEST(NewickParser, FailureKeepsNamesInternedBeforeIt) {
  TaxonSet taxa;
  EXPECT_THROW(sylvex::parse_newick(taxa, "(A,B:x,C);"), InternalError);
  // B is interned before its length is read, and a failure does not take names back. A caller that
  // goes on with the same set after an error still has A and B in it; C was never reached.
  EXPECT_EQ(taxa.taxon_names, (Names{"A", "B"}));
}

TEST(NewickParser, CommentsAreSkipped) {
  // Comments nest, so in "[x[y]z]" the first closing bracket ends only the inner one. A comment
  // left open runs to the end of the text, and the tree read before it stands.
  const Parsed p = parse("(A:1[x],B);");
  EXPECT_EQ(p.tree.branch_length[1], 1.0);
  expect_same_tree("(A:1[x],B);", "(A:1,B);");
  expect_same_tree("(A[x[y]z],B);", "(A,B);");
  expect_same_tree("[note](A,B);", "(A,B);");
  expect_same_tree("(A,B)[&R];", "(A,B);");
  expect_same_tree("(A,B)[x", "(A,B);");
  expect_same_tree("(A,B)[x[y]", "(A,B);");
  expect_same_tree("[&U] ((A,B),C);", "((A,B),C);");
}

TEST(NewickParser, StructureIsNeverChecked) {
  // Reading stops at the first semicolon, so D and E are not even interned. Missing closing
  // parentheses are taken as given, and surplus ones are ignored.
  expect_same_tree("(A,B);(D,E);", "(A,B);");
  EXPECT_EQ(parse("(A,B);(D,E);").taxa.len(), 2u);
  expect_same_tree("((A,B),D", "((A,B),D);");
  expect_same_tree("(A,B));", "(A,B);");
  expect_same_tree("(A,B); ", "(A,B);");
  expect_same_tree(" (A,B);", "(A,B);");
}

TEST(NewickParser, TwoLabelsOnOneLeafKeepTheLast) {
  const Parsed p = parse("(A[x]B,D);");
  EXPECT_EQ(p.taxa.taxon_names, (Names{"A", "B", "D"}));
  // The comment splits the text into two labels for node 1. Both are interned, and the later one,
  // B with id 1, overwrites A.
  EXPECT_EQ(p.tree.taxon[1], 1);
}

TEST(NewickParser, UnlabelledLeaf) {
  const Parsed p = parse("(,A);");
  // An unlabelled leaf has the taxon -1, the same as an inner node, so the taxon alone does not
  // tell them apart; the child count does.
  EXPECT_EQ(p.tree.taxon, (std::vector<std::int32_t>{-42, -1, 0}));
}

TEST(NewickParser, CommaAtTheRootMakesAnUnlinkedNode) {
  // B becomes the next sibling of the root, not its child, although its parent entry is 0 and the
  // root's child_count rises to 1. Since first_child stays -1, children(0) yields nothing: code
  // must not rely on child_count matching the links here.
  const Parsed p = parse("A,B;");
  EXPECT_EQ(p.tree.taxon, (std::vector<std::int32_t>{0, 1}));
  EXPECT_EQ(p.tree.parent, (std::vector<std::int32_t>{0, 0}));
  EXPECT_EQ(p.tree.child_count[0], 1);
  EXPECT_EQ(p.tree.first_child[0], -1);
  EXPECT_EQ(p.tree.next_sibling[0], 1);
  auto children = p.tree.children(0);
  EXPECT_FALSE(children.next().has_value());
}

TEST(NewickParser, IdsArePreorderAndSubtreesContiguous) {
  const Parsed p = parse("(((a,b),(c,d)),(e,(f,g)),h);");
  const Tree& tree = p.tree;
  // Each node's subtree is the id range from the node to just before its
  // next sibling (or to the end of its parent's range).
  for (std::size_t v = 1; v < tree.node_count(); ++v) {
    // A parent has a smaller id than its children, which is what lets the backward loop below
    // finish every child before its parent.
    EXPECT_LT(tree.parent[v], static_cast<std::int32_t>(v));
  }
  std::vector<std::size_t> subtree_end(tree.node_count(), 0);
  for (std::size_t v = tree.node_count(); v-- > 0;) {
    // A node covers at least itself, so its end is v + 1 or more; it then raises its parent's end.
    // For ((a,b),(c,d)), node 1, the ids run from 1 to 7, so its end is 8, the id of its next
    // sibling (e,(f,g)).
    subtree_end[v] = std::max(subtree_end[v], v + 1);
    if (v > 0) {
      auto& parent_end = subtree_end[static_cast<std::size_t>(tree.parent[v])];
      parent_end = std::max(parent_end, subtree_end[v]);
    }
  }
  EXPECT_EQ(subtree_end[0], tree.node_count());
  for (std::size_t v = 0; v < tree.node_count(); ++v) {
    if (tree.next_sibling[v] != -1) {
      EXPECT_EQ(subtree_end[v], std::size_t(tree.next_sibling[v]));
    }
  }
}

TEST(NewickParser, ParserReuseGivesExactSizedTrees) {
  sylvex::NewickParser parser;
  TaxonSet taxa;
  const Tree big = parser.parse(taxa, "((a,b),(c,(d,e)));");
  // The second tree is smaller, so nodes left over from the first would show in its arrays. The
  // taxon set is shared on purpose: b and a keep the ids 1 and 0 from the first tree.
  const Tree small = parser.parse(taxa, "(b,a);");
  EXPECT_EQ(big.node_count(), 9u);
  EXPECT_EQ(small.node_count(), 3u);
  EXPECT_EQ(small.taxon, (std::vector<std::int32_t>{-42, 1, 0}));
}

TEST(NewickParser, NodeLimitIsAnError) {
  // The limit counts all nodes, the root included: "(a,b);" has exactly 3 and passes, "(a,b,c);"
  // has 4 and throws.
  sylvex::NewickParser parser(3);
  TaxonSet taxa;
  EXPECT_EQ(parser.parse(taxa, "(a,b);").node_count(), 3u);
  EXPECT_THROW(parser.parse(taxa, "(a,b,c);"), InternalError);
}

TEST(NewickParser, DeepNestingNeedsNoStack) {
  // One call per level would risk exhausting the call stack at this depth. Each opening
  // parenthesis makes one node and the leaf one more, 200001 in all, with the leaf last in
  // preorder.
  std::string text(200000, '(');
  text += "a";
  text += std::string(200000, ')');
  const Parsed p = parse(text);
  EXPECT_EQ(p.tree.node_count(), 200001u);
  EXPECT_EQ(p.tree.taxon.back(), 0);
}

TEST(NewickParser, ShapeTellsWhatAStrictReaderRefuses) {
  struct Case {
    const char* text;
    bool semicolon;
    bool parenthesis;
    bool content;
    // Set when something follows a finished tree before the semicolon, with or without a comma
    // between. Text behind the semicolon does not count.
    bool second_tree;
    // The offset just past the semicolon that ended the reading, or the length of the text if
    // there is none: 6 for "(a,b); (c,d);" and 5 for "prose".
    std::size_t end;
  };
  const Case cases[] = {
      {"(a,b);", true, true, true, false, 6},
      {"(a,b); (c,d);", true, true, true, false, 6},
      {"(a,b),(c,d);", true, true, true, true, 12},
      {"(a,b)(c,d);", true, true, true, true, 11},
      {"((a,b)(c,d));", true, true, true, true, 13},
      {"a(b,c);", true, false, true, true, 7},  // "(" does not end a label: "a(b", then a second tree
      {"a[](b,c);", true, true, true, false, 9},
      {"prose", false, false, true, false, 5},
      {"a;", true, false, true, false, 2},
      {"   [only a comment]  ", false, false, false, false, 21},
      {"", false, false, false, false, 0},
  };
  for (const Case& c : cases) {
    TaxonSet taxa;
    sylvex::NewickParser parser;
    const sylvex::ParsedShape shape = parser.read(taxa, c.text);
    EXPECT_EQ(shape.semicolon, c.semicolon) << c.text;
    EXPECT_EQ(shape.parenthesis, c.parenthesis) << c.text;
    EXPECT_EQ(shape.content, c.content) << c.text;
    EXPECT_EQ(shape.second_tree, c.second_tree) << c.text;
    EXPECT_EQ(shape.end, c.end) << c.text;
  }
}

TEST(NewickParser, ContractionRenumbersInPreorderAndCarriesLengths) {
  sylvex::ParseOptions options;
  options.contract_support = 10;
  sylvex::NewickParser parser(options);
  TaxonSet taxa;
  // Supports 5 and 2 are below 10, so both nodes go and their lengths move down to their children:
  // a gets 1 + 0.5 + 0.25 = 1.75, b gets 2.75, and c, under the outer one only, 3.25. These sums
  // are exact in binary, so the lengths can be compared with ==.
  const Tree tree = parser.parse(taxa, "(((a:1,b:2)5:0.5,c:3)2:0.25,(d:1,e:1)90:2);");
  // ((a,b)5,c)2 goes in one step: a, b and c hang from the root, beside (d,e).
  const Parsed reference = parse("(a:1.75,b:2.75,c:3.25,(d:1,e:1):2);");
  EXPECT_EQ(tree.taxon, reference.tree.taxon);
  EXPECT_EQ(tree.parent, reference.tree.parent);
  EXPECT_EQ(tree.branch_length, reference.tree.branch_length);
  EXPECT_EQ(tree.first_child, reference.tree.first_child);
  EXPECT_EQ(tree.next_sibling, reference.tree.next_sibling);
  EXPECT_EQ(tree.child_count, reference.tree.child_count);
  EXPECT_EQ(tree.bifurcating_root, 0);
  // A root left with two children is bifurcating again.
  EXPECT_EQ(parser.parse(taxa, "(((a,b)5,c)95,d);").bifurcating_root, 1);
  // The text shows two children at the root, but dropping (a,b) leaves three, so the flag has to
  // be set after contraction.
  EXPECT_EQ(parser.parse(taxa, "((a,b)5,c);").bifurcating_root, 0);
}

TEST(NewickParser, NexusTokensQuoteLabelsAndTranslateLeaves) {
  sylvex::LabelTranslation translation;
  // The token maps to an index into names, not to a taxon id.
  translation.tokens.emplace("1", 0);
  translation.names.push_back("Homo sapiens");
  sylvex::ParseOptions options;
  options.nexus_tokens = true;
  // The options hold only the address of the table, so the table has to outlive the parsing.
  options.translation = &translation;
  sylvex::NewickParser parser(options);
  TaxonSet taxa;
  // Blanks around tokens and before a length are allowed here, unlike in the lenient reading. The
  // '1' behind the closing parenthesis labels the root, an inner node, so it adds no name.
  const Tree tree = parser.parse(taxa, "[&R] ( 1 : 0.5 ,\n\t'it''s (a) name' , b c)'1';");
  EXPECT_EQ(taxa.taxon_names, (Names{"Homo sapiens", "it's (a) name", "b", "c"}));
  EXPECT_EQ(tree.branch_length[1], 0.5);
  // White space ends a label: "b c" is two labels on one leaf, the last kept.
  EXPECT_EQ(tree.taxon[3], 3);
  EXPECT_EQ(tree.node_count(), 4u);
}

namespace {

sylvex::ParseOptions quoted_options() {
  sylvex::ParseOptions options;
  options.quoted_labels = true;
  return options;
}

// Returns the message of the InternalError, or an empty string if the text parses; a test that
// expects "" therefore expects success.
std::string parse_failure(const sylvex::ParseOptions& options, std::string_view text) {
  sylvex::NewickParser parser(options);
  TaxonSet taxa;
  try {
    (void)parser.parse(taxa, text);
  } catch (const InternalError& error) {
    return error.message();
  }
  return "";
}

}  // namespace

TEST(NewickParser, QuotedLabelsReadAsNewickDefinesThem) {
  sylvex::NewickParser parser(quoted_options());
  TaxonSet taxa;
  // A quote counts as one only at the start of a label, so g'h keeps its own. Commas, parentheses
  // and colons inside quotes do not split the label.
  const Tree tree = parser.parse(taxa, "(('it''s' ,\tb_c \t), 'x, (y): z':1, ' d ' ,e f, g'h);");
  // Quotes go, a doubled one stands for one; blanks around unquoted labels go, underscores stay.
  EXPECT_EQ(taxa.taxon_names, (Names{"it's", "b_c", "x, (y): z", " d ", "e f", "g'h"}));
  EXPECT_EQ(tree.node_count(), 8u);
  // Node 4 is the label with the punctuation, after the root, the inner node and its two leaves;
  // its length is read from behind the closing quote.
  EXPECT_EQ(tree.branch_length[4], 1.0);
  // The lenient reader takes labels as written.
  TaxonSet lenient;
  (void)sylvex::parse_newick(lenient, "('A',A ,B);");
  EXPECT_EQ(lenient.taxon_names, (Names{"'A'", "A ", "B"}));
  TaxonSet quoted;
  (void)sylvex::NewickParser(quoted_options()).parse(quoted, "('A',A ,B);");
  EXPECT_EQ(quoted.taxon_names, (Names{"A", "B"}));
}

TEST(NewickParser, MalformedQuotedLabelsFail) {
  EXPECT_EQ(parse_failure(quoted_options(), "('a'b,c);"), "Text after the quoted label 'a'");
  // The doubled quote stands for one and does not close the label, so the label swallows the rest
  // of the text.
  EXPECT_EQ(parse_failure(quoted_options(), "('it''s,c);"), "Quoted label 'it's,c);' has no closing quote");
  // Blanks, a comma, a colon or a comment may follow the closing quote; other text, as in 'a'b,
  // may not.
  EXPECT_EQ(parse_failure(quoted_options(), "('a' ,'b' :1,'c'[x]);"), "");
  sylvex::ParseOptions nexus;
  nexus.nexus_tokens = true;
  EXPECT_EQ(parse_failure(nexus, "('a'b,c);"), "Text after the quoted label 'a'");
}

TEST(NewickParser, RepeatedLeafLabelsAreRefusedOnRequest) {
  sylvex::ParseOptions options = quoted_options();
  options.refuse_repeated_labels = true;
  EXPECT_EQ(parse_failure(options, "((A,B),(A,C),D,E);"), "Label 'A' is on two leaves of the tree");
  // Labels are compared after the quotes are removed, so 'A' and A are the same.
  EXPECT_EQ(parse_failure(options, "((A,B),('A',C),D,E);"), "Label 'A' is on two leaves of the tree");
  options.contract_support = 10;  // the check comes before contraction, which keeps every leaf
  EXPECT_EQ(parse_failure(options, "((A,B)5,(C,A)90);"), "Label 'A' is on two leaves of the tree");
  // One name per tree: the next tree may hold the same names again.
  sylvex::NewickParser parser(options);
  TaxonSet taxa;
  // The record of names seen has to start anew for each tree, or the second round would throw.
  for (int round = 0; round < 3; ++round) (void)parser.parse(taxa, "((A,B),(C,D));");
  // Two tokens of a TRANSLATE table for one name put it on two leaves.
  sylvex::LabelTranslation translation;
  translation.tokens.emplace("1", 0);
  translation.names.push_back("A");
  // The two tokens point to separate entries with equal text, so the check has to go by the name
  // and not by the entry.
  translation.tokens.emplace("2", 1);
  translation.names.push_back("A");
  sylvex::ParseOptions nexus;
  nexus.nexus_tokens = true;
  nexus.translation = &translation;
  nexus.refuse_repeated_labels = true;
  EXPECT_EQ(parse_failure(nexus, "(1,2,B);"), "Label 'A' is on two leaves of the tree");
  // Without the option the later leaf stands for the name.
  const Parsed kept = parse("((A,B),(A,C),D,E);");
  EXPECT_EQ(kept.taxa.taxon_names, (Names{"A", "B", "C", "D", "E"}));
}

TEST(NewickParser, SupportFieldAndContractionSummary) {
  struct Case {
    // Field 0 reads the whole label as one number, so only "7" counts; field n reads the nth part
    // between slashes. Field 2 finds 100, 20 and 2, of which only 2 is below 10 and is contracted.
    unsigned field;
    std::uint64_t supports, contracted;
    double min, max;
    // The first label, in the order of the text, that gave no number for the chosen field:
    // "95.3/100" has no third part, so for field 3 it comes before x.
    const char* unread;
  };
  // A label without a slash is its own first field; the root's label counts for nothing.
  const std::string text = "((a,b)95.3/100,(c,d)5/20,(e,f)x,((g,h)7,i)1/2/3,j)99/1;";
  for (const Case& c : {Case{0, 1, 1, 7, 7, "95.3/100"}, Case{1, 4, 3, 1, 95.3, "x"}, Case{2, 3, 1, 2, 100, "x"},
                        Case{3, 1, 1, 3, 3, "95.3/100"}}) {
    sylvex::ParseOptions options;
    options.contract_support = 10;
    options.support_field = c.field;
    sylvex::NewickParser parser(options);
    TaxonSet taxa;
    (void)parser.parse(taxa, text);
    (void)parser.parse(taxa, "(a,b);");  // no internal branch: adds nothing
    // The summary belongs to the parser and runs over all its trees: the 5 branches of the first
    // text are still there after the second parse.
    const sylvex::ContractionSummary& seen = parser.contraction_summary();
    EXPECT_EQ(seen.branches, 5u) << c.field;
    EXPECT_EQ(seen.supports, c.supports) << c.field;
    EXPECT_EQ(seen.contracted, c.contracted) << c.field;
    EXPECT_EQ(seen.lengths, 0u) << c.field;
    EXPECT_EQ(seen.min_support, c.min) << c.field;
    EXPECT_EQ(seen.max_support, c.max) << c.field;
    EXPECT_EQ(parser.unread_support_label(), c.unread) << c.field;
  }
  sylvex::NewickParser plain;
  TaxonSet taxa;
  (void)plain.parse(taxa, text);
  EXPECT_EQ(plain.contraction_summary().branches, 0u);  // nothing is counted without a contraction option
}
