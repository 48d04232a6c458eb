#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lca/collection_state.hpp"
#include "lca/indexed_load.hpp"
#include "sylvex/load_failure.hpp"
#include "sylvex/tree_text.hpp"

namespace {

// Polytomies, a labelled root, internal labels, a lone leaf, an empty line,
// a name with spaces, a top-level comma (read leniently: the name after it
// hangs off the root outside its child list) and a name met in only one tree.
constexpr std::string_view trees_text =
    "((a:1,b:2)90:0.5,(c:1,d:1)5:1,e:3):9;\n"
    "(e,(d,(c,(b,a)))),'f g')root;\n"
    "\n"
    "a;\n"
    "((a,b,c,d,e),h:1e-300);\n";

torvane::TreeCollectionWithLCA load(std::string_view text, const sylvex::ReadOptions& options = {}) {
  sylvex::TreeText source = sylvex::TreeText::from_memory(text);
  return torvane::load_indexed_collection(source.bytes(), options);
}

template <class Array>
std::vector<typename Array::value_type> values(const Array& array) {
  return {array.begin(), array.end()};
}

void expect_same(const torvane::TreeCollectionWithLCA& a, const torvane::TreeCollectionWithLCA& b) {
  ASSERT_EQ(a.taxon_set().taxon_names, b.taxon_set().taxon_names);
  ASSERT_EQ(a.tree_count(), b.tree_count());
  for (std::size_t t = 0; t < a.tree_count(); ++t) {
    SCOPED_TRACE("tree " + std::to_string(t));
    const sylvex::Tree x = a.tree(t);
    const sylvex::Tree y = b.tree(t);
    EXPECT_EQ(values(x.taxon), values(y.taxon));
    EXPECT_EQ(values(x.parent), values(y.parent));
    EXPECT_EQ(values(x.branch_length), values(y.branch_length));
    EXPECT_EQ(values(x.first_child), values(y.first_child));
    EXPECT_EQ(values(x.next_sibling), values(y.next_sibling));
    EXPECT_EQ(values(x.child_count), values(y.child_count));
    EXPECT_EQ(x.bifurcating_root, y.bifurcating_root);
    const torvane::TreeLCA& p = a.lcas[t];
    const torvane::TreeLCA& q = b.lcas[t];
    ASSERT_EQ(p.taxon_count(), q.taxon_count());
    for (std::size_t id = 0; id < p.taxon_count(); ++id) EXPECT_EQ(p.position_of(id), q.position_of(id));
    EXPECT_EQ(values(p.root_distance), values(q.root_distance));
    for (std::size_t slot = 0; slot < p.column_count(); ++slot) EXPECT_EQ(p.depth(slot), q.depth(slot));
  }
}

void expect_refused(std::string_view state) {
  try {
    torvane::collection_from_state(state);
    ADD_FAILURE() << "a state of " << state.size() << " bytes was taken";
  } catch (const sylvex::LoadFailure& failure) {
    EXPECT_EQ(failure.problem(), sylvex::LoadProblem::bad_state);
  }
}

}  // namespace

TEST(CollectionState, RoundTripGivesTheSameTreesAndIndexes) {
  sylvex::ReadOptions contracted;
  contracted.parse.contract_support = 10;
  for (const auto& options : {sylvex::ReadOptions{}, contracted}) {
    const torvane::TreeCollectionWithLCA loaded = load(trees_text, options);
    expect_same(loaded, torvane::collection_from_state(torvane::collection_state(loaded)));
  }
  const torvane::TreeCollectionWithLCA empty = load("");
  expect_same(empty, torvane::collection_from_state(torvane::collection_state(empty)));
}

TEST(CollectionState, CutOrAlteredBytesAreRefused) {
  const std::string state = torvane::collection_state(load(trees_text));
  for (std::size_t size = 0; size < state.size(); ++size) expect_refused(std::string_view(state).substr(0, size));
  for (std::size_t at = 0; at < state.size(); ++at) {
    std::string altered = state;
    altered[at] = static_cast<char>(altered[at] ^ 0x10);
    expect_refused(altered);
  }
  expect_refused(state + "x");
}

// A plain check, apart from the loader's, that the links make one tree the
// way the parser builds it: preorder ids, parents, child counts.
bool is_parser_shaped(const sylvex::Tree& tree) {
  const std::size_t n = tree.node_count();
  if (n == 0 || tree.parent[0] != 0) return false;
  std::vector<std::size_t> order;
  std::vector<int> children(n, 0);
  // Recursion over the links, cut off once more than n nodes were seen.
  const auto visit = [&](auto&& self, std::int32_t node, std::int32_t parent) -> bool {
    for (; node != sylvex::no_node; node = tree.next_sibling[static_cast<std::size_t>(node)]) {
      if (node < 0 || static_cast<std::size_t>(node) >= n || order.size() >= n) return false;
      const auto i = static_cast<std::size_t>(node);
      if (tree.parent[i] != parent) return false;
      if (i != 0) ++children[static_cast<std::size_t>(parent)];
      order.push_back(i);
      if (!self(self, tree.first_child[i], node)) return false;
    }
    return true;
  };
  if (!visit(visit, 0, 0) || order.size() != n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    if (order[i] != i || tree.child_count[i] != children[i]) return false;
  }
  return true;
}

// Every change of one link of one node of real trees (parent, first child,
// next sibling, child count, to a value near its own, the sentinel, the ends)
// is refused as a bad state, or is still a tree that saves to the same bytes.
TEST(CollectionState, EveryChangedLinkIsRefusedOrStillATree) {
  const torvane::TreeCollectionWithLCA loaded =
      load(std::string(trees_text) + "(a,b),(c,d);\na,b,c;\n((a,b),c));)\n(,(,));\n");
  std::vector<sylvex::Tree> trees = loaded.unpacked_trees();
  std::size_t refused = 0;
  for (std::size_t t = 0; t < trees.size(); ++t) {
    sylvex::Tree& tree = trees[t];
    const auto n = static_cast<std::int32_t>(tree.node_count());
    ASSERT_TRUE(is_parser_shaped(tree)) << "tree " << t;
    for (std::int32_t node = 0; node < n; ++node) {
      const auto i = static_cast<std::size_t>(node);
      for (sylvex::PackedArray<std::int32_t>* links :
           {&tree.parent, &tree.first_child, &tree.next_sibling, &tree.child_count}) {
        const std::int32_t kept = (*links)[i];
        for (const std::int32_t value : {-1, 0, 1, 2, node - 1, node + 1, node + 2, kept - 1, kept + 1, n - 1, n}) {
          if (value == kept) continue;
          (*links)[i] = value;
          const std::string state = torvane::collection_state(loaded.taxon_set(), trees);
          try {
            const torvane::TreeCollectionWithLCA read = torvane::collection_from_state(state);
            EXPECT_TRUE(is_parser_shaped(read.tree(t))) << "tree " << t << " node " << node;
            EXPECT_EQ(torvane::collection_state(read), state);
          } catch (const sylvex::LoadFailure& failure) {
            EXPECT_EQ(failure.problem(), sylvex::LoadProblem::bad_state);
            ++refused;
          }
          (*links)[i] = kept;
        }
      }
    }
  }
  EXPECT_GT(refused, 0u);
}

TEST(CollectionState, ATreeWithoutNodesIsRefused) {
  const torvane::TreeCollectionWithLCA loaded = load("(a,b);\n");
  std::vector<sylvex::Tree> trees = loaded.unpacked_trees();
  sylvex::BlockArena arena;
  trees.push_back(sylvex::allocate_tree(arena, 0));
  expect_refused(torvane::collection_state(loaded.taxon_set(), trees));
}

TEST(KnownTaxa, KeepTheirIdsAndTheTextsOthersFollow) {
  sylvex::TaxonSet known;
  for (const char* name : {"z", "c", "a"}) known.request(name);
  sylvex::TreeText source = sylvex::TreeText::from_memory("((a,b),(c,d));\n(d,e);\n");
  const torvane::TreeCollectionWithLCA loaded =
      torvane::load_indexed_collection(source.bytes(), sylvex::ReadOptions{}, {}, std::move(known));
  EXPECT_EQ(loaded.taxon_set().taxon_names, (std::vector<std::string>{"z", "c", "a", "b", "d", "e"}));
  // "z" is in no tree: absent from every index.
  EXPECT_EQ(loaded.lcas[0].position_of(0), 0u);
  EXPECT_NE(loaded.lcas[0].position_of(2), 0u);
}
