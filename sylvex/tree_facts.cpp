#include "sylvex/tree_facts.hpp"

#include <charconv>
#include <string_view>

namespace sylvex {

TreeFacts tree_facts(const Tree& tree, std::vector<std::uint32_t>& seen, std::uint32_t stamp) {
  const std::size_t n = tree.node_count();
  TreeFacts facts;
  // branches[v]: the branches of v in the tree restricted to the taxa, that
  // is its children whose subtree holds a taxon, plus one for its own label.
  std::vector<std::int32_t> branches(n, 0);
  for (std::size_t v = n; v-- > 0;) {
    const std::int32_t taxon = tree.taxon[v];
    if (taxon >= 0) {
      ++facts.leaves;
      ++branches[v];
      if (seen[static_cast<std::size_t>(taxon)] != stamp) {
        seen[static_cast<std::size_t>(taxon)] = stamp;
        ++facts.taxa;
      }
    }
    if (v > 0 && branches[v] > 0) ++branches[static_cast<std::size_t>(tree.parent[v])];
  }
  if (facts.leaves != facts.taxa) {
    facts.resolved = false;
    return facts;
  }
  // Ids are in preorder, so the first node of two or more branches is the
  // top of the restricted tree: unrooted, it may keep three, the others two.
  bool top_found = false;
  for (std::size_t v = 0; v < n; ++v) {
    const std::int32_t b = branches[v];
    if (b < 2) continue;
    const std::int32_t allowed = top_found ? 2 : 3;
    top_found = true;
    if (b > allowed) {
      facts.resolved = false;
      break;
    }
  }
  return facts;
}

void collect_tree_facts(const StoredTrees& trees, std::size_t taxon_count, std::span<std::int32_t> taxa,
                        std::span<std::int32_t> leaves, std::span<std::uint8_t> resolved,
                        std::span<std::int64_t> holding) {
  std::vector<std::uint32_t> seen(taxon_count, 0);
  TreeUnpacker unpacker;
  for (std::size_t t = 0; t < trees.size(); ++t) {
    const auto stamp = static_cast<std::uint32_t>(t + 1);
    const Tree& tree = unpacker.unpack(trees.trees[t]);
    const TreeFacts facts = tree_facts(tree, seen, stamp);
    taxa[t] = facts.taxa;
    leaves[t] = facts.leaves;
    resolved[t] = facts.resolved ? 1 : 0;
    for (std::size_t v = 0; v < tree.node_count(); ++v) {
      const std::int32_t taxon = tree.taxon[v];
      // Each held taxon once: the stamp is cleared at its first count.
      if (taxon >= 0 && seen[static_cast<std::size_t>(taxon)] == stamp) {
        seen[static_cast<std::size_t>(taxon)] = 0;
        ++holding[static_cast<std::size_t>(taxon)];
      }
    }
  }
}

std::vector<std::int32_t> tree_taxa(const Tree& tree, std::size_t taxon_count) {
  std::vector<bool> seen(taxon_count, false);
  std::vector<std::int32_t> taxa;
  for (std::size_t v = 0; v < tree.node_count(); ++v) {
    const std::int32_t taxon = tree.taxon[v];
    if (taxon >= 0 && !seen[static_cast<std::size_t>(taxon)]) {
      seen[static_cast<std::size_t>(taxon)] = true;
      taxa.push_back(taxon);
    }
  }
  return taxa;
}

namespace {

void append_name(std::string& text, std::string_view name) {
  constexpr std::string_view ends_plain = " \t\r\n()[]':;,";
  if (!name.empty() && name.find_first_of(ends_plain) == std::string_view::npos) {
    text.append(name);
    return;
  }
  text += '\'';
  for (const char c : name) {
    if (c == '\'') text += '\'';
    text += c;
  }
  text += '\'';
}

void append_length(std::string& text, double length) {
  char buffer[32];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, length);
  text += ':';
  text.append(buffer, written.ptr);
}

}  // namespace

std::string newick_text(const Tree& tree, const TaxonSet& taxa) {
  const std::size_t n = tree.node_count();
  bool lengths = false;
  for (std::size_t v = 1; v < n; ++v) lengths = lengths || tree.branch_length[v] != 0.0;
  std::string text;
  // An explicit stack of (node, next child): trees may be deeper than the
  // call stack allows.
  std::vector<std::pair<std::int32_t, std::int32_t>> stack;
  stack.emplace_back(0, tree.first_child[0]);
  if (tree.first_child[0] != no_node) text += '(';
  while (!stack.empty()) {
    auto& [node, child] = stack.back();
    if (child != no_node) {
      const std::int32_t next = child;
      child = tree.next_sibling[static_cast<std::size_t>(next)];
      if (tree.first_child[static_cast<std::size_t>(next)] != no_node) {
        text += '(';
        stack.emplace_back(next, tree.first_child[static_cast<std::size_t>(next)]);
        continue;
      }
      const std::int32_t taxon = tree.taxon[static_cast<std::size_t>(next)];
      if (taxon >= 0) append_name(text, taxa.taxon_names[static_cast<std::size_t>(taxon)]);
      if (lengths) append_length(text, tree.branch_length[static_cast<std::size_t>(next)]);
      if (child != no_node) text += ',';
      continue;
    }
    const std::size_t done = static_cast<std::size_t>(node);
    if (tree.first_child[done] != no_node) text += ')';
    if (tree.taxon[done] >= 0) append_name(text, taxa.taxon_names[static_cast<std::size_t>(tree.taxon[done])]);
    stack.pop_back();
    if (done != 0) {
      if (lengths) append_length(text, tree.branch_length[done]);
      if (stack.back().second != no_node) text += ',';
    }
  }
  text += ';';
  return text;
}

}  // namespace sylvex
