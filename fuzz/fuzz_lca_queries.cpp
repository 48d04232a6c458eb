// Parses each input line as a tree (lines that fail to parse are dropped),
// indexes the collection and runs every query on it: the index's own
// quartet, quintet and path-length queries on positions drawn from the
// index, and the single-tree queries and tallies on taxon ids drawn from the
// taxon set, repeated taxa and absent ones included. Each answer is checked
// against an independent reading of the tree (fuzz/reference_tree.hpp), and
// against itself under a permutation of the argument slots. Out-of-range
// positions, tree ids and taxon ids must be the index-out-of-range error;
// nothing else may throw.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/choices.hpp"
#include "fuzz/parsed_lines.hpp"
#include "fuzz/reference_tree.hpp"
#include "fuzz/require.hpp"
#include "fuzz/tree_checks.hpp"
#include "lca/indexed_load.hpp"
#include "lca/tree_collection_with_lca.hpp"
#include "queries/collection_queries.hpp"
#include "queries/single_tree_queries.hpp"
#include "support/pair_record_topology.hpp"
#include "sylvex/internal_error.hpp"
#include "sylvex/newick_parser.hpp"
#include "sylvex/tree_text.hpp"
#include "sylvex/utf8.hpp"
#include "topology/topology.hpp"

namespace {

using torvane::TourPosition;
using torvane_fuzz::Choices;
using torvane_fuzz::ReferenceTree;
using torvane_fuzz::require;
using torvane_fuzz::same_number;
using torvane_fuzz::same_value;

template <class Call>
void require_index_error(Call call, const char* what) {
  bool refused = false;
  try {
    call();
  } catch (const sylvex::InternalError& error) {
    refused = error.message().rfind("Index out of range: ", 0) == 0;
  }
  require(refused, what);
}

// Slot s of a permuted query holds slot order[s] of the original, so an
// original slot mask maps to the mask of the slots now holding those taxa.
template <std::size_t N>
unsigned permuted_mask(unsigned mask, const std::array<std::uint8_t, N>& order) {
  unsigned out = 0;
  for (std::size_t s = 0; s < N; ++s) out |= ((mask >> order[s]) & 1u) << s;
  return out;
}

int quartet_code_of_pair(unsigned pair) {
  constexpr std::array<unsigned, 3> pairs_with_slot0 = {0b0011, 0b0101, 0b1001};  // ab, ac, ad
  for (int code = 0; code < 3; ++code) {
    const unsigned with0 = pairs_with_slot0[static_cast<std::size_t>(code)];
    if (pair == with0 || pair == (0b1111u ^ with0)) return code;
  }
  require(false, "a quartet split is two pairs");
  return -1;
}

std::optional<int> permuted_quartet(std::optional<int> code, const std::array<std::uint8_t, 4>& order) {
  if (!code) return std::nullopt;
  const unsigned pair = 1u | (1u << (*code + 1));
  return quartet_code_of_pair(permuted_mask<4>(pair, order));
}

std::optional<int> permuted_quintet(std::optional<int> code, const std::array<std::uint8_t, 5>& order) {
  if (!code) return std::nullopt;
  // Recover the cherries of the code from the table's inverse.
  for (unsigned first = 0; first < 32; ++first) {
    for (unsigned second = first + 1; second < 32; ++second) {
      if (__builtin_popcount(first) != 2 || __builtin_popcount(second) != 2 || (first & second)) continue;
      if (ReferenceTree::quintet_code_of_cherries(first, second) != *code) continue;
      return ReferenceTree::quintet_code_of_cherries(permuted_mask<5>(first, order), permuted_mask<5>(second, order));
    }
  }
  require(false, "every code has cherries");
  return std::nullopt;
}

std::optional<int> as_int(std::optional<torvane::TopologyCode> code) {
  if (!code) return std::nullopt;
  return static_cast<int>(*code);
}

constexpr std::array<std::array<std::size_t, 2>, 10> pair_slots = {
    {{0, 1}, {0, 2}, {0, 3}, {0, 4}, {1, 2}, {1, 3}, {1, 4}, {2, 3}, {2, 4}, {3, 4}}};

std::size_t pair_index(std::size_t a, std::size_t b) {
  if (a > b) std::swap(a, b);
  for (std::size_t k = 0; k < pair_slots.size(); ++k) {
    if (pair_slots[k][0] == a && pair_slots[k][1] == b) return k;
  }
  require(false, "a pair of distinct slots");
  return 0;
}

struct IndexedTree {
  const sylvex::Tree& tree;
  const torvane::TreeLCA& index;
  const torvane::TreeLCAExtras& extras;
  const ReferenceTree& reference;
  std::vector<std::size_t> slot_node;  // the node each slot stands for
  std::vector<TourPosition> present;   // the positions of the taxa the tree holds

  // The slots as the reference reads them: slot 0 the root, then in
  // preorder each node that holds a taxon (the last in the walk that
  // carries it, never the root), each pair of neighbours with their LCA
  // between them.
  IndexedTree(const sylvex::Tree& t, const torvane::TreeLCA& i, const torvane::TreeLCAExtras& e, const ReferenceTree& r,
              std::size_t taxon_count)
      : tree(t), index(i), extras(e), reference(r) {
    if (t.node_count() == 0) return;
    std::vector<std::size_t> preorder;  // first visits, root left out
    for (std::size_t p = 0; p < r.tour().size(); ++p) {
      const std::size_t v = r.tour()[p];
      if (v != 0 && r.first_visit(v) == p && t.taxon[v] >= 0) preorder.push_back(v);
    }
    std::vector<std::size_t> holder(taxon_count, 0);
    for (const std::size_t v : preorder) holder[static_cast<std::size_t>(t.taxon[v])] = v;
    std::vector<std::size_t> held;
    for (const std::size_t v : preorder) {
      if (holder[static_cast<std::size_t>(t.taxon[v])] == v) held.push_back(v);
    }
    slot_node.push_back(0);
    for (std::size_t k = 0; k < held.size(); ++k) {
      slot_node.push_back(held[k]);
      if (k + 1 < held.size()) slot_node.push_back(r.lca(held[k], held[k + 1]));
    }
    for (std::size_t id = 0; id < i.taxon_count(); ++id) {
      if (const TourPosition p = i.position_of(id); p != torvane::absent_position) present.push_back(p);
    }
  }

  // The node a slot stands for; past the slots, the root.
  std::size_t node_at(TourPosition p) const { return p < slot_node.size() ? slot_node[p] : 0; }
};

// The index matches the reference: the same slots with the same depths and
// root distances, each present taxon at the slot of the node that holds it.
void check_index(const IndexedTree& t, std::size_t taxon_count) {
  require(t.index.column_count() == t.slot_node.size(), "two slots per held taxon");
  for (std::size_t p = 0; p < t.slot_node.size(); ++p) {
    require(t.index.depth(p) == t.reference.depth(t.slot_node[p]), "slot depths");
    require(same_number(t.index.root_distance[p], t.reference.root_distance(t.slot_node[p])), "root distances");
  }
  std::vector<TourPosition> expected(taxon_count, torvane::absent_position);
  for (std::size_t p = 1; p < t.slot_node.size(); p += 2) {
    expected[static_cast<std::size_t>(t.tree.taxon[t.slot_node[p]])] = static_cast<TourPosition>(p);
  }
  require(t.index.taxon_count() == taxon_count, "a lookup over every taxon id");
  for (std::size_t id = 0; id < taxon_count; ++id) require(t.index.position_of(id) == expected[id], "taxon positions");
}

// The three index queries on five positions, against the reference and
// against themselves with the slots permuted.
void check_positions(const IndexedTree& t, const std::array<TourPosition, 5>& p, Choices& choices) {
  std::array<std::size_t, 5> nodes{};
  for (std::size_t s = 0; s < 5; ++s) nodes[s] = t.node_at(p[s]);

  for (std::size_t s = 0; s + 1 < 5; ++s) {
    const torvane::LcaResult lca = t.index.query_lca(p[s + 1], p[s]);
    const std::size_t want = t.reference.lca(nodes[s], nodes[s + 1]);
    require(t.node_at(lca.position) == want && lca.depth == t.reference.depth(want), "LCA of two positions");
  }
  const auto quartet = as_int(torvane::retrieve_quartet_topology(t.index, {p[0], p[1], p[2], p[3]}));
  const auto quintet = as_int(torvane::retrieve_quintet_topology(t.index, p));
  require(quartet == as_int(torvane::pair_record_quartet_topology(t.index, {p[0], p[1], p[2], p[3]})),
          "quartet code agrees with the pair-record procedure");
  require(quintet == as_int(torvane::pair_record_quintet_topology(t.index, p)),
          "quintet code agrees with the pair-record procedure");
  const auto lengths = t.extras.retrieve_branch_length_distances(t.index, p[0], p[1], p[2], p[3], p[4]);
  require(quartet == t.reference.quartet_code({nodes[0], nodes[1], nodes[2], nodes[3]}),
          "quartet code agrees with the four-point condition");
  require(quintet == t.reference.quintet_code(nodes), "quintet code agrees with the four-point condition");

  for (std::size_t k = 0; k < 10; ++k) {
    const std::size_t a = nodes[pair_slots[k][0]];
    const std::size_t b = nodes[pair_slots[k][1]];
    const auto [want, magnitude] = t.reference.path_length(a, b, t.tree);
    const double ra = t.reference.root_distance(a);
    const double rb = t.reference.root_distance(b);
    const double rl = t.reference.root_distance(t.reference.lca(a, b));
    // The index subtracts root distances, (ra + rb) - 2 rl, which overflows
    // when they come near the largest double: such lengths are not checked.
    if (!std::isfinite(ra + rb) || !std::isfinite(2 * rl) || !std::isfinite(magnitude)) continue;
    if (a == b) require(lengths[k] == 0.0, "a point is at distance zero from itself");
    // Root-distance differences round differently from a sum along the path.
    const double scale = magnitude + std::fabs(ra) + std::fabs(rb) + 2 * std::fabs(rl);
    require(std::fabs(lengths[k] - want) <= 1e-9 * scale, "path length agrees with the parent walk");
  }

  const auto order4 = choices.permutation<4>();
  const auto quartet_permuted =
      as_int(torvane::retrieve_quartet_topology(t.index, {p[order4[0]], p[order4[1]], p[order4[2]], p[order4[3]]}));
  require(quartet_permuted == permuted_quartet(quartet, order4), "quartet code follows its slots");

  const auto order5 = choices.permutation<5>();
  std::array<TourPosition, 5> q{};
  for (std::size_t s = 0; s < 5; ++s) q[s] = p[order5[s]];
  const auto quintet_permuted = as_int(torvane::retrieve_quintet_topology(t.index, q));
  require(quintet_permuted == permuted_quintet(quintet, order5), "quintet code follows its slots");
  const auto lengths_permuted = t.extras.retrieve_branch_length_distances(t.index, q[0], q[1], q[2], q[3], q[4]);
  for (std::size_t k = 0; k < 10; ++k) {
    const std::size_t original = pair_index(order5[pair_slots[k][0]], order5[pair_slots[k][1]]);
    require(same_value(lengths_permuted[k], lengths[original]), "path lengths follow their slots");
  }
}

TourPosition draw_position(const IndexedTree& t, const std::array<TourPosition, 5>& earlier, std::size_t slot,
                           Choices& choices) {
  const std::size_t columns = t.index.column_count();
  if (slot > 0 && choices.one_in(4)) return earlier[choices.below(slot)];  // a repeated point
  if (choices.one_in(3) && !t.present.empty()) return t.present[choices.below(t.present.size())];
  return static_cast<TourPosition>(choices.below(columns));
}

// `rounds` sets of five positions; then, when `past_the_table`, the
// refusal of a position past the table.
void check_tree_queries(const IndexedTree& t, Choices& choices, int rounds, bool past_the_table) {
  const auto columns = static_cast<TourPosition>(t.index.column_count());
  std::array<TourPosition, 5> p{};
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t s = 0; s < 5; ++s) p[s] = draw_position(t, p, s, choices);
    check_positions(t, p, choices);
  }
  if (!past_the_table) return;
  // One position past the table in a slot every query reads is refused.
  std::array<TourPosition, 5> bad = p;
  bad[choices.below(4)] = columns + static_cast<TourPosition>(choices.below(3));
  require_index_error(
      [&] {
        torvane::retrieve_quartet_topology(t.index, {bad[0], bad[1], bad[2], bad[3]});
      },
      "a quartet position past the table");
  require_index_error([&] { torvane::retrieve_quintet_topology(t.index, bad); }, "a quintet position past the table");
  require_index_error(
      [&] { t.extras.retrieve_branch_length_distances(t.index, bad[0], bad[1], bad[2], bad[3], bad[4]); },
      "a path-length position past the table");
}

// The collection queries on taxon ids: each tree's answer is the reference
// on the nodes that hold the taxa, and the tallies and the profile add the
// trees' answers up.
void check_collection_queries(const torvane::TreeCollectionWithLCA& collection, const std::vector<IndexedTree>& trees,
                              Choices& choices) {
  const std::size_t taxon_count = collection.taxon_set().len();
  if (taxon_count == 0) return;
  for (int round = 0; round < 8; ++round) {
    // A few distinct taxa, drawn with replacement so that repeats are common.
    std::array<std::size_t, 3> pool{};
    for (auto& id : pool) id = choices.below(taxon_count);
    torvane::TaxonIds<5> ids{};
    for (auto& id : ids) id = choices.one_in(2) ? pool[choices.below(pool.size())] : choices.below(taxon_count);
    const torvane::TaxonIds<4> ids4 = {ids[0], ids[1], ids[2], ids[3]};

    torvane::QuintetCounts quintets{};
    torvane::QuartetCounts quartets{};
    // Per tree with a resolved quintet: its code and path lengths.
    std::vector<std::pair<int, torvane::PairDistances>> resolved;
    for (std::size_t tree_id = 0; tree_id < trees.size(); ++tree_id) {
      const IndexedTree& t = trees[tree_id];
      std::array<std::size_t, 5> nodes{};
      std::array<TourPosition, 5> positions{};
      for (std::size_t s = 0; s < 5; ++s) {
        positions[s] = t.index.position_of(ids[s]);
        nodes[s] = t.node_at(positions[s]);
      }
      const auto absent = [&positions](std::size_t s) { return positions[s] == torvane::absent_position; };
      const bool present4 = !absent(0) && !absent(1) && !absent(2) && !absent(3);
      const bool present = present4 && !absent(4);
      const auto quintet = present ? t.reference.quintet_code(nodes) : std::nullopt;
      const auto quartet = present4 ? t.reference.quartet_code({nodes[0], nodes[1], nodes[2], nodes[3]}) : std::nullopt;
      require(as_int(torvane::retrieve_quintet_type(collection, tree_id, ids)) == quintet, "single-tree quintet type");
      require(as_int(torvane::retrieve_quartet_type(collection, tree_id, ids4)) == quartet, "single-tree quartet type");
      const auto lengths = torvane::retrieve_all_pairs_distance(collection, tree_id, ids);
      require(lengths.has_value() == present, "path lengths exactly when every taxon is present");
      if (lengths) {
        const auto direct = t.extras.retrieve_branch_length_distances(t.index, positions[0], positions[1], positions[2],
                                                                      positions[3], positions[4]);
        for (std::size_t k = 0; k < 10; ++k) require(same_number((*lengths)[k], direct[k]), "same path lengths");
      }
      if (quintet) ++quintets[static_cast<std::size_t>(*quintet)];
      if (quartet) ++quartets[static_cast<std::size_t>(*quartet)];
      if (quintet) resolved.emplace_back(*quintet, *lengths);
    }
    require(torvane::tally_single_quintet(collection, ids) == quintets, "quintet tally");
    require(torvane::tally_single_quartet(collection, ids4) == quartets, "quartet tally");

    // The profile: shares of the counted trees, then per code each pair's
    // share of the summed path lengths, summed in tree order.
    const torvane::CoalescenceProfile profile = torvane::coalescence_times_by_topology(collection, ids);
    const std::size_t counted = std::accumulate(quintets.begin(), quintets.end(), std::size_t{0});
    std::array<std::array<double, 10>, 15> sums{};
    for (const auto& [code, lengths] : resolved) {
      for (std::size_t k = 0; k < 10; ++k) sums[static_cast<std::size_t>(code)][k] += lengths[k];
    }
    for (std::size_t code = 0; code < 15; ++code) {
      const double share = counted == 0 ? 0.0 : static_cast<double>(quintets[code]) / static_cast<double>(counted);
      require(profile[code] == share, "topology share");
      double total = 0.0;
      for (const double sum : sums[code]) total += sum;
      for (std::size_t k = 0; k < 10; ++k) {
        const double want = total > 0.0 ? sums[code][k] / total : sums[code][k];
        require(same_value(profile[15 + 10 * code + k], want), "path-length share");
      }
    }

    if (round > 0) continue;
    // A tree id past the collection and a taxon id past the set are refused
    // (the first slot: a later one goes unchecked in trees that lack an
    // earlier taxon).
    const std::size_t beyond = trees.size() + choices.below(3);
    require_index_error([&] { torvane::retrieve_quintet_type(collection, beyond, ids); }, "quintet tree id");
    require_index_error([&] { torvane::retrieve_quartet_type(collection, beyond, ids4); }, "quartet tree id");
    require_index_error([&] { torvane::retrieve_all_pairs_distance(collection, beyond, ids); }, "path tree id");
    if (!trees.empty()) {
      torvane::TaxonIds<5> unknown = ids;
      unknown[0] = taxon_count + choices.below(3);
      require_index_error([&] { torvane::tally_single_quintet(collection, unknown); }, "unknown taxon id");
    }
  }
}

bool same_index(const torvane::TreeLCA& a, const torvane::TreeLCA& b) {
  if (a.column_count() != b.column_count() || a.taxon_count() != b.taxon_count() || a.wide != b.wide ||
      a.dense != b.dense) {
    return false;
  }
  for (std::size_t p = 0; p < a.column_count(); ++p) {
    if (a.depth(p) != b.depth(p) || !same_number(a.root_distance[p], b.root_distance[p])) return false;
  }
  for (std::size_t id = 0; id < a.taxon_count(); ++id) {
    if (a.position_of(id) != b.position_of(id)) return false;
  }
  return true;
}

// The loader that indexes each tree as it reads it must give the trees and
// indexes of parsing first and indexing after, when the text is one it reads
// line by line unchanged (no line it refuses, no CR, BOM or gzip to strip).
void check_streaming_load(std::string_view input, const torvane::TreeCollectionWithLCA& collection, std::size_t piece) {
  if (input.substr(0, 3) == "\xEF\xBB\xBF" || input.substr(0, 2) == "\x1f\x8b") return;
  for (std::size_t start = 0; start < input.size();) {
    const std::size_t feed = std::min(input.find('\n', start), input.size());
    const std::string_view line = input.substr(start, feed - start);
    if (!sylvex::is_valid_utf8(line) || (!line.empty() && line.back() == '\r')) return;
    start = feed + 1;
  }
  sylvex::TreeText text = sylvex::TreeText::from_memory(input, piece);
  const torvane::TreeCollectionWithLCA streamed = torvane::load_indexed_collection(text.bytes(), sylvex::ReadOptions{});
  require(streamed.tree_count() == collection.tree_count(), "the streamed load reads every line");
  require(streamed.taxon_set().taxon_names == collection.taxon_set().taxon_names, "the streamed load's names");
  for (std::size_t i = 0; i < collection.tree_count(); ++i) {
    require(torvane_fuzz::same_tree(streamed.tree(i), collection.tree(i)), "the streamed load's trees");
    require(same_index(streamed.lcas[i], collection.lcas[i]), "the streamed load's indexes");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  bool every_line_parsed = true;
  sylvex::TreeCollection parsed = torvane_fuzz::parsed_lines(input, &every_line_parsed);
  // Views of the parser's arrays, which the collection's blocks keep alive.
  const std::vector<sylvex::Tree> parsed_trees = parsed.trees;
  const torvane::TreeCollectionWithLCA collection =
      torvane::TreeCollectionWithLCA::from_tree_collection(std::move(parsed));
  require(collection.lcas.size() == collection.tree_count() && collection.extras.size() == collection.tree_count(),
          "one index per tree");
  const std::vector<sylvex::Tree> stored = collection.unpacked_trees();
  for (std::size_t i = 0; i < collection.tree_count(); ++i) {
    require(torvane_fuzz::same_tree(stored[i], parsed_trees[i]), "the stored trees come back as parsed");
  }

  std::vector<ReferenceTree> references;
  references.reserve(collection.tree_count());
  std::vector<IndexedTree> trees;
  for (std::size_t i = 0; i < collection.tree_count(); ++i) {
    const sylvex::Tree& tree = stored[i];
    torvane_fuzz::check_tree(tree, collection.taxon_set().len());
    references.emplace_back(tree);
    trees.emplace_back(tree, collection.lcas[i], collection.extras[i], references.back(), collection.taxon_set().len());
    check_index(trees.back(), collection.taxon_set().len());
  }
  // Names look up their ids; a name not in the set is refused.
  const sylvex::TaxonSet& taxa = collection.taxon_set();
  for (std::size_t id = 0; id < taxa.len(); ++id) require(taxa.retrieve(taxa.taxon_names[id]) == id, "name lookup");
  std::string unknown = taxa.len() == 0 ? std::string() : taxa.taxon_names[0];
  while (std::find(taxa.taxon_names.begin(), taxa.taxon_names.end(), unknown) != taxa.taxon_names.end()) {
    unknown += '\x01';
  }
  bool refused = false;
  try {
    taxa.retrieve(unknown);
  } catch (const sylvex::InternalError& error) {
    refused = error.message() == "Taxon not found";
  }
  require(refused, "an unknown name is not found");

  Choices choices(input);
  if (every_line_parsed) check_streaming_load(input, collection, 1 + choices.below(64));
  // Every tree gets one round at least, and the first ones eight: an input
  // of many small trees costs little more than one of a few (the checks of
  // a refused position throw, which is slow under the sanitizers).
  const int rounds = static_cast<int>(std::clamp<std::size_t>(256 / std::max<std::size_t>(trees.size(), 1), 1, 8));
  for (std::size_t i = 0; i < trees.size(); ++i) {
    check_tree_queries(trees[i], choices, i < 8 ? 8 : rounds, i < 4 || i + 1 == trees.size());
  }
  check_collection_queries(collection, trees, choices);
  return 0;
}
