// Checks the quartet and quintet classifiers, and the path lengths, against a
// reference that reads only the parsed tree's parent array: the named taxa's
// slots under each node give the splits of the induced unrooted tree, and the
// splits give the code by its definition.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numeric>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "indexed_tree.hpp"
#include "lca/tree_collection_with_lca.hpp"
#include "support/pair_record_topology.hpp"
#include "topology/topology.hpp"

namespace {

using Code = std::optional<int>;
using Names = std::vector<std::string>;
using torvane::TourPosition;

std::string show(Code code) { return code ? std::to_string(*code) : "none"; }

std::string show(const Names& names) {
  std::string out;
  for (const std::string& name : names) out += (out.empty() ? "" : " ") + name;
  return out;
}

// Stops a loop of many checks after a few disagreements: the rest would only
// repeat them.
class Disagreements {
 public:
  // False once enough disagreements have been reported.
  template <class Context>
  bool check(Code got, Code want, const Context& context) {
    if (got != want) {
      ADD_FAILURE() << context() << ": classifier " << show(got) << ", reference " << show(want);
      ++count_;
    }
    return count_ < 10;
  }

 private:
  int count_ = 0;
};

// ---- The reference: from slot masks to codes ------------------------------

// The nontrivial splits among `sides`, where a side is a mask of slots (bit s
// is slot s) on one side of some edge. Each split is kept once, as its side
// without slot 0.
std::vector<unsigned> nontrivial_splits(int k, const std::vector<unsigned>& sides) {
  const unsigned all = (1u << k) - 1;
  std::vector<unsigned> splits;
  for (const unsigned side : sides) {
    const int size = std::popcount(side);
    if (size < 2 || size > k - 2) continue;
    const unsigned canonical = (side & 1u) ? all ^ side : side;
    if (std::find(splits.begin(), splits.end(), canonical) == splits.end()) {
      splits.push_back(canonical);
    }
  }
  if (splits.size() > static_cast<std::size_t>(k - 3)) throw std::logic_error("splits clash");
  return splits;
}

int slot_of(unsigned single_bit) { return std::countr_zero(single_bit); }

// ab|cd = 0, ac|bd = 1, ad|bc = 2: the partner of slot 0, less one.
Code quartet_code(const std::vector<unsigned>& splits) {
  if (splits.empty()) return std::nullopt;
  return slot_of(15u ^ splits[0] ^ 1u) - 1;
}

// ((p,q),m,(r,s)). Slot 0 in a cherry with partner p: codes 3(p-1) to
// 3(p-1)+2 by ascending middle slot. Slot 0 in the middle: 12 + the partner
// of slot 1, less two.
Code quintet_code(const std::vector<unsigned>& splits) {
  if (splits.size() < 2) return std::nullopt;
  const auto cherry = [](unsigned split) { return std::popcount(split) == 2 ? split : 31u ^ split; };
  const unsigned first = cherry(splits[0]);
  const unsigned second = cherry(splits[1]);
  const unsigned middle_bit = 31u ^ first ^ second;
  if ((first & second) != 0 || std::popcount(middle_bit) != 1) throw std::logic_error("cherries clash");
  const int middle = slot_of(middle_bit);
  if (middle == 0) return 12 + slot_of(((first & 2u) ? first : second) ^ 2u) - 2;
  const int partner = slot_of(((first & 1u) ? first : second) ^ 1u);
  int rank = 0;
  for (int slot = 1; slot < middle; ++slot) rank += slot != partner;
  return 3 * (partner - 1) + rank;
}

Code code_of_sides(int k, const std::vector<unsigned>& sides) {
  const std::vector<unsigned> splits = nontrivial_splits(k, sides);
  return k == 4 ? quartet_code(splits) : quintet_code(splits);
}

// For every node of the parsed tree, the slots whose taxon lies below it,
// found by climbing the parent array from each named leaf.
std::vector<unsigned> slots_below_each_node(const IndexedTree& t, const Names& names) {
  std::vector<unsigned> below(t.tree.node_count(), 0);
  for (std::size_t slot = 0; slot < names.size(); ++slot) {
    const auto taxon = static_cast<std::int32_t>(t.taxa.retrieve(names[slot]));
    for (std::size_t v = 0; v < t.tree.node_count(); ++v) {
      if (t.tree.taxon[v] != taxon) continue;
      for (std::size_t x = v;; x = t.tree.parent[x]) {
        below[x] |= 1u << slot;
        if (x == 0) break;
      }
    }
  }
  return below;
}

Code reference_code(const IndexedTree& t, const Names& names) {
  return code_of_sides(static_cast<int>(names.size()), slots_below_each_node(t, names));
}

// The fast classifier, which must agree with the pair-record procedure on
// every input.
Code classify(const torvane::TreeLCA& index, const std::array<TourPosition, 5>& p, std::size_t k) {
  std::optional<std::uint8_t> code;
  std::optional<std::uint8_t> by_pair_records;
  if (k == 4) {
    code = torvane::retrieve_quartet_topology(index, {p[0], p[1], p[2], p[3]});
    by_pair_records = torvane::pair_record_quartet_topology(index, {p[0], p[1], p[2], p[3]});
  } else {
    code = torvane::retrieve_quintet_topology(index, p);
    by_pair_records = torvane::pair_record_quintet_topology(index, p);
  }
  if (code != by_pair_records) {
    ADD_FAILURE() << "tour-neighbour classifier " << (code ? std::to_string(*code) : "none") << ", pair records "
                  << (by_pair_records ? std::to_string(*by_pair_records) : "none");
  }
  return code ? Code(*code) : std::nullopt;
}

Code classify(const IndexedTree& t, const Names& names) {
  std::array<TourPosition, 5> p{};
  for (std::size_t slot = 0; slot < names.size(); ++slot) p[slot] = t.position(names[slot]);
  return classify(t.index, p, names.size());
}

// ---- Rooted trees written as Newick ----------------------------------------

struct Shape {
  std::vector<std::vector<int>> children;
  std::vector<int> parent;          // -1 at the root
  std::vector<std::string> label;   // empty for an internal node
  std::vector<std::string> length;  // branch length text; empty for none
  std::vector<char> inlined;        // written as its children, making its parent a polytomy
  int root = -1;

  int add(std::string name, std::vector<int> kids = {}) {
    const int v = static_cast<int>(label.size());
    for (const int kid : kids) parent[kid] = v;
    children.push_back(std::move(kids));
    parent.push_back(-1);
    label.push_back(std::move(name));
    length.emplace_back();
    inlined.push_back(0);
    return v;
  }

  int node_count() const { return static_cast<int>(label.size()); }

  std::string newick() const {
    std::string out;
    write(root, out);
    return out + ';';
  }

 private:
  void write(int v, std::string& out) const {
    if (children[v].empty()) {
      out += label[v];
    } else {
      out += '(';
      bool first = true;
      write_children(v, out, first);
      out += ')';
    }
    if (!length[v].empty()) out += ':' + length[v];
  }

  void write_children(int v, std::string& out, bool& first) const {
    for (const int c : children[v]) {
      if (inlined[c]) {
        write_children(c, out, first);
        continue;
      }
      if (!first) out += ',';
      first = false;
      write(c, out);
    }
  }
};

// Every rooted binary tree on all of `names`: each tree on i leaves gives
// 2i - 1 trees on i + 1, one for each edge (the root's own included) that the
// next leaf can hang from.
void grow_rooted_binary(const Shape& shape, std::size_t next, const Names& names, std::vector<std::string>& out) {
  if (next == names.size()) {
    out.push_back(shape.newick());
    return;
  }
  for (int v = 0; v < shape.node_count(); ++v) {
    Shape grown = shape;
    const int leaf = grown.add(names[next]);
    const int above = grown.parent[v];
    // Alternate the new leaf's side so that tour orders vary too.
    const bool leaf_last = (v + next) % 2 == 1;
    const int join = grown.add("", leaf_last ? std::vector{v, leaf} : std::vector{leaf, v});
    if (above < 0) {
      grown.root = join;
    } else {
      auto& siblings = grown.children[above];
      *std::find(siblings.begin(), siblings.end(), v) = join;
      grown.parent[join] = above;
    }
    grow_rooted_binary(grown, next + 1, names, out);
  }
}

std::vector<std::string> rooted_binary_trees(const Names& names) {
  Shape cherry;
  const int a = cherry.add(names[0]);
  const int b = cherry.add(names[1]);
  cherry.root = cherry.add("", {a, b});
  std::vector<std::string> trees;
  grow_rooted_binary(cherry, 2, names, trees);
  return trees;
}

// Every slot assignment of `names`.
std::vector<Names> permutations(Names names) {
  std::sort(names.begin(), names.end());
  std::vector<Names> out;
  do out.push_back(names);
  while (std::next_permutation(names.begin(), names.end()));
  return out;
}

const Names letters = {"a", "b", "c", "d", "e", "f"};

void check_every_rooted_binary_tree(int k) {
  const Names names(letters.begin(), letters.begin() + k);
  const std::vector<std::string> trees = rooted_binary_trees(names);
  // The clusters of each tree tell rooted topologies apart.
  std::set<std::vector<unsigned>> topologies;
  for (const std::string& newick : trees) {
    std::vector<unsigned> clusters = slots_below_each_node(IndexedTree(newick), names);
    std::sort(clusters.begin(), clusters.end());
    topologies.insert(clusters);
  }
  ASSERT_EQ(topologies.size(), k == 4 ? 15u : 105u);

  const std::vector<Names> assignments = permutations(names);
  std::vector<int> code_count(k == 4 ? 3 : 15, 0);
  Disagreements disagreements;
  for (const std::string& newick : trees) {
    const IndexedTree t(newick);
    for (const Names& slots : assignments) {
      const Code want = reference_code(t, slots);
      ASSERT_TRUE(want.has_value()) << newick;
      ++code_count[*want];
      const auto context = [&] { return newick + " " + show(slots); };
      if (!disagreements.check(classify(t, slots), want, context)) return;
    }
  }
  // Every code stands for as many (tree, assignment) pairs as any other, so a
  // reference that merged two codes would show here.
  const auto each = static_cast<int>(trees.size() * assignments.size() / code_count.size());
  for (std::size_t code = 0; code < code_count.size(); ++code) EXPECT_EQ(code_count[code], each) << code;
  std::printf("%zu rooted binary trees x %zu slot assignments\n", trees.size(), assignments.size());
}

// ---- Unrooted trees and their rootings -------------------------------------

struct UnrootedTree {
  std::vector<std::vector<int>> adjacent;  // empty for a node merged away
  std::vector<int> leaf;                   // index into the leaf names, or -1

  int add(int leaf_index) {
    adjacent.emplace_back();
    leaf.push_back(leaf_index);
    return static_cast<int>(leaf.size()) - 1;
  }

  void link(int u, int v) {
    adjacent[u].push_back(v);
    adjacent[v].push_back(u);
  }

  void relink(int node, int from, int to) {
    auto& list = adjacent[node];
    *std::find(list.begin(), list.end(), from) = to;
  }

  std::vector<std::pair<int, int>> edges() const {
    std::vector<std::pair<int, int>> out;
    for (int u = 0; u < static_cast<int>(adjacent.size()); ++u) {
      for (const int v : adjacent[u]) {
        if (u < v) out.emplace_back(u, v);
      }
    }
    return out;
  }

  // Hangs a new leaf from the middle of edge u-v.
  void insert_leaf(int u, int v, int leaf_index) {
    const int middle = add(-1);
    relink(u, v, middle);
    relink(v, u, middle);
    adjacent[middle] = {u, v};
    link(middle, add(leaf_index));
  }

  // Merges v into its neighbour u, making u a polytomy.
  void contract(int u, int v) {
    auto& list = adjacent[u];
    list.erase(std::find(list.begin(), list.end(), v));
    for (const int x : adjacent[v]) {
      if (x == u) continue;
      relink(x, v, u);
      list.push_back(x);
    }
    adjacent[v].clear();
  }

  // The leaves (bit = leaf index) reached from v without passing u.
  unsigned leaves_beyond(int u, int v) const {
    if (leaf[v] >= 0) return 1u << leaf[v];
    unsigned out = 0;
    for (const int x : adjacent[v]) {
      if (x != u) out |= leaves_beyond(v, x);
    }
    return out;
  }

  // The leaf sets of the nontrivial splits, each by its side without leaf 0:
  // they identify the unrooted tree.
  std::vector<unsigned> split_key(int leaf_count) const {
    const unsigned all = (1u << leaf_count) - 1;
    std::set<unsigned> key;
    for (const auto& [u, v] : edges()) {
      const unsigned side = leaves_beyond(u, v);
      const int size = std::popcount(side);
      if (size >= 2 && size <= leaf_count - 2) key.insert((side & 1u) ? all ^ side : side);
    }
    return {key.begin(), key.end()};
  }

  // The Newick text of every rooting: on each edge, and at each internal
  // node, whose neighbours all become children of the root.
  std::vector<std::string> rootings(const Names& names) const {
    std::vector<std::string> out;
    for (const auto& [u, v] : edges()) {
      std::string text = "(";
      write(v, u, names, text);
      text += ',';
      write(u, v, names, text);
      out.push_back(text + ");");
    }
    for (int v = 0; v < static_cast<int>(leaf.size()); ++v) {
      if (leaf[v] >= 0 || adjacent[v].empty()) continue;
      std::string text;
      write(-1, v, names, text);
      out.push_back(text + ";");
    }
    return out;
  }

 private:
  void write(int from, int v, const Names& names, std::string& out) const {
    if (leaf[v] >= 0) {
      out += names[leaf[v]];
      return;
    }
    out += '(';
    bool first = true;
    for (const int x : adjacent[v]) {
      if (x == from) continue;
      if (!first) out += ',';
      first = false;
      write(v, x, names, out);
    }
    out += ')';
  }
};

std::vector<UnrootedTree> unrooted_binary_trees(int leaf_count) {
  UnrootedTree star;
  const int centre = star.add(-1);
  for (int i = 0; i < 3; ++i) star.link(centre, star.add(i));
  std::vector<UnrootedTree> trees = {star};
  for (int next = 3; next < leaf_count; ++next) {
    std::vector<UnrootedTree> grown;
    for (const UnrootedTree& tree : trees) {
      for (const auto& [u, v] : tree.edges()) {
        grown.push_back(tree);
        grown.back().insert_leaf(u, v, next);
      }
    }
    trees = std::move(grown);
  }
  return trees;
}

// Every unrooted tree on `leaf_count` leaves, binary or not: each binary tree
// with every subset of its internal edges contracted, duplicates dropped.
std::vector<UnrootedTree> all_unrooted_trees(int leaf_count) {
  std::vector<UnrootedTree> out;
  std::set<std::vector<unsigned>> seen;
  for (const UnrootedTree& binary : unrooted_binary_trees(leaf_count)) {
    std::vector<std::pair<int, int>> internal;
    for (const auto& [u, v] : binary.edges()) {
      if (binary.leaf[u] < 0 && binary.leaf[v] < 0) internal.emplace_back(u, v);
    }
    for (unsigned subset = 0; subset < (1u << internal.size()); ++subset) {
      UnrootedTree tree = binary;
      std::vector<int> merged_into(tree.leaf.size());
      std::iota(merged_into.begin(), merged_into.end(), 0);
      const auto survivor = [&merged_into](int v) {
        while (merged_into[v] != v) v = merged_into[v];
        return v;
      };
      for (std::size_t e = 0; e < internal.size(); ++e) {
        if (!(subset >> e & 1u)) continue;
        const int u = survivor(internal[e].first);
        const int v = survivor(internal[e].second);
        tree.contract(u, v);
        merged_into[v] = u;
      }
      if (seen.insert(tree.split_key(leaf_count)).second) out.push_back(std::move(tree));
    }
  }
  return out;
}

// ---- Random rooted trees ---------------------------------------------------

// Draws from a Mersenne Twister, whose output the standard fixes, with
// arithmetic of our own, so that every standard library draws the same trees.
class Draw {
 public:
  explicit Draw(std::uint64_t seed) : engine_(seed) {}
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(engine_() % n); }
  double unit() { return static_cast<double>(engine_() >> 11) * 0x1p-53; }
  bool chance(double p) { return unit() < p; }

  template <class T>
  T take(std::vector<T>& from) {
    const auto pick = static_cast<std::ptrdiff_t>(below(from.size()));
    T taken = std::move(from[pick]);
    from.erase(from.begin() + pick);
    return taken;
  }

 private:
  std::mt19937_64 engine_;
};

struct RandomTree {
  std::string newick;
  std::vector<Names> tuples;  // distinct named taxa to query, 4 or 5 each
};

std::string length_text(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

// 5 to 30 leaves, joined in random groups of 2 to 4 (now and then through a
// node of one child) until one subtree is left; then a random share of the
// internal edges is flattened into polytomies. Tuples are drawn from all
// leaves or from the leaves under one node, where a polytomy most often
// leaves the named taxa unresolved.
RandomTree random_tree(std::uint64_t seed, std::size_t tuple_count) {
  Draw draw(seed);
  const std::size_t leaf_count = 5 + draw.below(26);
  const double flatten_share = std::array{0.0, 0.2, 0.5, 0.8}[draw.below(4)];
  Shape shape;
  std::vector<int> pool;
  for (std::size_t i = 0; i < leaf_count; ++i) pool.push_back(shape.add("t" + std::to_string(i)));
  while (pool.size() > 1) {
    const std::size_t wanted = draw.chance(0.6) ? 2 : draw.chance(0.6) ? 3 : 4;
    const std::size_t group_size = std::min(wanted, pool.size());
    std::vector<int> group;
    while (group.size() < group_size) group.push_back(draw.take(pool));
    int joined = shape.add("", group);
    if (draw.chance(0.02)) joined = shape.add("", {joined});
    pool.push_back(joined);
  }
  shape.root = pool[0];
  for (int v = 0; v < shape.node_count(); ++v) {
    if (v != shape.root && !shape.children[v].empty()) shape.inlined[v] = draw.chance(flatten_share);
    if (draw.chance(0.9)) shape.length[v] = length_text(draw.unit() * 10);
  }
  // The root's own length, kept on some trees, must never count.
  if (!draw.chance(0.3)) shape.length[shape.root].clear();

  std::vector<Names> leaves_below(shape.label.size());
  for (int v = 0; v < shape.node_count(); ++v) {
    if (!shape.children[v].empty()) continue;
    for (int x = v; x >= 0; x = shape.parent[x]) leaves_below[x].push_back(shape.label[v]);
  }
  RandomTree out{shape.newick(), {}};
  while (out.tuples.size() < tuple_count) {
    const std::size_t k = draw.chance(0.5) ? 4 : 5;
    Names candidates = leaves_below[draw.chance(0.5) ? shape.root : draw.below(leaves_below.size())];
    if (candidates.size() < k) continue;
    Names tuple;
    while (tuple.size() < k) tuple.push_back(draw.take(candidates));
    out.tuples.push_back(std::move(tuple));
  }
  return out;
}

constexpr std::uint64_t random_seed = 20240611;
constexpr std::size_t random_tree_count = 4000;
constexpr std::size_t tuples_per_tree = 12;

void print_random_seeds() {
  std::printf("tree seeds %llu to %llu\n", static_cast<unsigned long long>(random_seed),
              static_cast<unsigned long long>(random_seed + random_tree_count - 1));
}

std::string random_context(std::uint64_t seed, const std::string& newick, const Names& names) {
  return "tree seed " + std::to_string(seed) + ": " + newick + " " + show(names);
}

std::size_t node_of(const IndexedTree& t, const std::string& name) {
  const auto taxon = static_cast<std::int32_t>(t.taxa.retrieve(name));
  return static_cast<std::size_t>(std::find(t.tree.taxon.begin(), t.tree.taxon.end(), taxon) - t.tree.taxon.begin());
}

// The length of the path between two nodes: climb from one to the root
// noting each ancestor's distance, then from the other to the first of them
// met. A node's length is that of the edge to its parent.
double climbed_path_length(const sylvex::Tree& tree, std::size_t from, std::size_t to) {
  std::vector<double> distance_from(tree.node_count(), -1.0);
  double climbed = 0.0;
  for (std::size_t x = from;; x = tree.parent[x]) {
    distance_from[x] = climbed;
    if (x == 0) break;
    climbed += tree.branch_length[x];
  }
  climbed = 0.0;
  std::size_t x = to;
  for (; distance_from[x] < 0.0; x = tree.parent[x]) climbed += tree.branch_length[x];
  return climbed + distance_from[x];
}

double root_path_magnitude(const sylvex::Tree& tree, std::size_t node) {
  double sum = 0.0;
  for (std::size_t x = node; x != 0; x = tree.parent[x]) sum += std::abs(tree.branch_length[x]);
  return sum;
}

}  // namespace

TEST(TopologyExhaustive, ReferenceFollowsTheCodeDefinitions) {
  // Row i is p q m r s of ((p,q),m,(r,s)) for quintet code i.
  const char* quintets[15] = {"01234", "01324", "01423", "02134", "02314", "02413", "03124", "03214",
                              "03412", "04123", "04213", "04312", "12034", "13024", "14023"};
  const Names slots = {"0", "1", "2", "3", "4"};
  for (int code = 0; code < 15; ++code) {
    const std::string s = quintets[code];
    const std::string newick = std::string("((") + s[0] + ',' + s[1] + ")," + s[2] + ",(" + s[3] + ',' + s[4] + "));";
    const IndexedTree t(newick);
    EXPECT_EQ(reference_code(t, slots), code) << newick;
    EXPECT_EQ(classify(t, slots), code) << newick;
  }
  const Names quartet_slots = {"0", "1", "2", "3"};
  const char* quartets[3] = {"((0,1),(2,3));", "((0,2),(1,3));", "((0,3),(1,2));"};
  for (int code = 0; code < 3; ++code) {
    EXPECT_EQ(reference_code(IndexedTree(quartets[code]), quartet_slots), code) << quartets[code];
  }
  EXPECT_EQ(reference_code(IndexedTree("((0,1),2,3,4);"), slots), std::nullopt);
  EXPECT_EQ(reference_code(IndexedTree("(0,(1,2,3));"), quartet_slots), std::nullopt);
}

TEST(TopologyExhaustive, EveryRootedBinaryQuartetTree) { check_every_rooted_binary_tree(4); }

TEST(TopologyExhaustive, EveryRootedBinaryQuintetTree) { check_every_rooted_binary_tree(5); }

// Every unrooted tree on 5 and 6 leaves, binary or not, rooted on every edge
// and at every internal node; every 4 or 5 of its leaves in every slot order
// must get the code of the unrooted tree itself on every rooting.
TEST(TopologyExhaustive, EveryRootingOfEveryUnrootedTree) {
  Disagreements disagreements;
  for (const int leaf_count : {5, 6}) {
    const Names names(letters.begin(), letters.begin() + leaf_count);
    const std::vector<UnrootedTree> unrooted_trees = all_unrooted_trees(leaf_count);
    ASSERT_EQ(unrooted_trees.size(), leaf_count == 5 ? 26u : 236u);
    std::size_t rooting_count = 0, resolved = 0, unresolved = 0;
    for (const UnrootedTree& unrooted : unrooted_trees) {
      std::vector<unsigned> edge_leaves;
      for (const auto& [u, v] : unrooted.edges()) edge_leaves.push_back(unrooted.leaves_beyond(u, v));
      const std::vector<std::string> newicks = unrooted.rootings(names);
      rooting_count += newicks.size();
      std::vector<IndexedTree> rooted;
      std::vector<std::vector<TourPosition>> leaf_position;
      for (const std::string& newick : newicks) {
        const IndexedTree& t = rooted.emplace_back(newick);
        auto& positions = leaf_position.emplace_back();
        for (const std::string& name : names) positions.push_back(t.position(name));
      }
      for (unsigned subset = 0; subset < (1u << leaf_count); ++subset) {
        const int k = std::popcount(subset);
        if (k != 4 && k != 5) continue;
        std::vector<int> slot_leaf;
        for (int leaf = 0; leaf < leaf_count; ++leaf) {
          if (subset >> leaf & 1u) slot_leaf.push_back(leaf);
        }
        do {
          std::vector<unsigned> sides;
          for (const unsigned leaves : edge_leaves) {
            unsigned side = 0;
            for (int slot = 0; slot < k; ++slot) side |= (leaves >> slot_leaf[slot] & 1u) << slot;
            sides.push_back(side);
          }
          const Code want = code_of_sides(k, sides);
          ++(want ? resolved : unresolved);
          for (std::size_t r = 0; r < rooted.size(); ++r) {
            std::array<TourPosition, 5> p{};
            for (int slot = 0; slot < k; ++slot) p[slot] = leaf_position[r][slot_leaf[slot]];
            const auto context = [&] {
              Names slots;
              for (const int leaf : slot_leaf) slots.push_back(names[leaf]);
              return newicks[r] + " " + show(slots);
            };
            const Code got = classify(rooted[r].index, p, static_cast<std::size_t>(k));
            if (!disagreements.check(got, want, context)) return;
          }
        } while (std::next_permutation(slot_leaf.begin(), slot_leaf.end()));
      }
    }
    std::printf(
        "%d leaves: %zu unrooted trees, %zu rootings; %zu resolved and %zu unresolved slot "
        "tuples, each on every rooting\n",
        leaf_count, unrooted_trees.size(), rooting_count, resolved, unresolved);
  }
}

TEST(TopologyExhaustive, RandomMultifurcatingTreesWithOtherTaxa) {
  print_random_seeds();
  std::size_t resolved[6] = {}, unresolved[6] = {};
  Disagreements disagreements;
  for (std::uint64_t seed = random_seed; seed < random_seed + random_tree_count; ++seed) {
    const RandomTree random = random_tree(seed, tuples_per_tree);
    const IndexedTree t(random.newick);
    for (const Names& names : random.tuples) {
      const Code want = reference_code(t, names);
      ++(want ? resolved : unresolved)[names.size()];
      const auto context = [&] { return random_context(seed, random.newick, names); };
      if (!disagreements.check(classify(t, names), want, context)) return;
    }
  }
  for (const std::size_t k : {4u, 5u}) {
    std::printf("%zu taxa: %zu resolved, %zu unresolved\n", k, resolved[k], unresolved[k]);
    // The trees are drawn to leave a fair share of tuples either way.
    EXPECT_GT(unresolved[k], resolved[k] / 5) << k;
    EXPECT_GT(resolved[k], unresolved[k] / 5) << k;
  }
}

TEST(TopologyExhaustive, RandomTreePathLengthsMatchParentWalks) {
  print_random_seeds();
  const torvane::TreeLCAExtras extras;
  int failures = 0;
  for (std::uint64_t seed = random_seed; seed < random_seed + random_tree_count; ++seed) {
    const RandomTree random = random_tree(seed, tuples_per_tree);
    const IndexedTree t(random.newick);
    for (const Names& names : random.tuples) {
      if (names.size() != 5) continue;
      std::array<TourPosition, 5> p{};
      std::array<std::size_t, 5> node{};
      for (std::size_t slot = 0; slot < 5; ++slot) {
        p[slot] = t.position(names[slot]);
        node[slot] = node_of(t, names[slot]);
      }
      const torvane::PairDistances got = extras.retrieve_branch_length_distances(t.index, p[0], p[1], p[2], p[3], p[4]);
      std::size_t pair = 0;
      for (std::size_t a = 0; a < 5; ++a) {
        for (std::size_t b = a + 1; b < 5; ++b, ++pair) {
          const double want = climbed_path_length(t.tree, node[a], node[b]);
          // Summed in another order: allow rounding on the order of the root distances.
          const double scale = root_path_magnitude(t.tree, node[a]) + root_path_magnitude(t.tree, node[b]);
          if (std::abs(got[pair] - want) <= 1e-12 * scale) continue;
          ADD_FAILURE() << random_context(seed, random.newick, names) << ": pair (" << a << "," << b << ") got "
                        << got[pair] << ", parent walk " << want;
          if (++failures == 10) return;
        }
      }
    }
  }
}
