/*
 * Checks on the taxon set and the trees that reading a text leaves behind, plus an exact
 * comparison of two trees. The checks return nothing and stop the process through `require` at the
 * first broken rule, so later conditions may rely on earlier ones. The comparisons only return a
 * bool and leave the verdict to the caller.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/require.hpp"
#include "sylvex/taxon_set.hpp"
#include "sylvex/tree.hpp"

namespace torvane_fuzz {

// The name list, the lookup table and the id counter describe the same set.
inline void check_taxon_set(const sylvex::TaxonSet& taxa) {
  require(taxa.taxon_names.size() == taxa.next_id, "one name per id");
  require(taxa.name_to_id.size() == taxa.next_id, "one table entry per id");
  require(taxa.next_id <= taxa.capacity_limit, "the set stays within its limit");
  // With both sizes equal to `next_id`, this also rules out duplicates: a name at ids 0 and 2 has
  // a single table entry, so one of the two lookups gives the wrong id.
  for (std::size_t id = 0; id < taxa.next_id; ++id) {
    const auto found = taxa.name_to_id.find(taxa.taxon_names[id]);
    require(found != taxa.name_to_id.end() && found->second == id, "each name maps back to its id");
  }
}

// The per-node arrays describe a rooted tree whatever text produced them:
// parents come before children, links point forward to nodes of the right
// parent, child counts match the parent array and taxon ids are known.
inline void check_tree(const sylvex::Tree& tree, std::size_t taxon_count) {
  const std::size_t n = tree.node_count();
  require(n >= 1, "a tree has a root");
  // Must hold before the loops below, which index these arrays by node without further bounds
  // checks.
  require(tree.parent.size() == n && tree.branch_length.size() == n && tree.first_child.size() == n &&
              tree.next_sibling.size() == n && tree.child_count.size() == n,
          "parallel arrays of one length");
  require(tree.parent[0] == 0, "the root is its own parent");
  std::vector<std::int32_t> children(n, 0);
  // Starts at 1 because the root is its own parent and would otherwise count as its own child.
  for (std::size_t v = 1; v < n; ++v) {
    const std::int32_t p = tree.parent[v];
    // Since p < v, climbing parents strictly lowers the index and must end at node 0, so no cycle
    // can exist.
    require(p >= 0 && static_cast<std::size_t>(p) < v, "a parent precedes its child");
    ++children[static_cast<std::size_t>(p)];
  }
  const auto known_taxon = [taxon_count](std::int32_t t) {
    return t >= 0 && static_cast<std::size_t>(t) < taxon_count;
  };
  for (std::size_t v = 0; v < n; ++v) {
    require(children[v] == tree.child_count[v], "child count matches the parent array");
    const std::int32_t t = tree.taxon[v];
    require(t == sylvex::no_taxon || known_taxon(t) || (v == 0 && t == sylvex::root_taxon),
            "taxon ids are sentinels or known");
    const std::int32_t child = tree.first_child[v];
    require(child == sylvex::no_node || (static_cast<std::size_t>(child) > v && static_cast<std::size_t>(child) < n &&
                                         tree.parent[static_cast<std::size_t>(child)] == static_cast<std::int32_t>(v)),
            "a first child is a later node of this parent");
    const std::int32_t sibling = tree.next_sibling[v];
    // Sibling indices strictly grow, so following the links cannot loop.
    require(
        sibling == sylvex::no_node || (static_cast<std::size_t>(sibling) > v && static_cast<std::size_t>(sibling) < n &&
                                       tree.parent[static_cast<std::size_t>(sibling)] == tree.parent[v]),
        "a next sibling is a later node of the same parent");
  }
  require(tree.bifurcating_root == (tree.child_count[0] == 2 ? 1 : 0), "root arity flag");
}

// Vector `==` would call a NaN length unequal to itself and 0.0 equal to -0.0.
template <class Lengths>
bool same_lengths(const Lengths& a, const Lengths& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!same_number(a[i], b[i])) return false;
  }
  return true;
}

// Taxa compare by id, not name, so both trees need the same id numbering.
inline bool same_tree(const sylvex::Tree& a, const sylvex::Tree& b) {
  return a.taxon == b.taxon && a.parent == b.parent && same_lengths(a.branch_length, b.branch_length) &&
         a.first_child == b.first_child && a.next_sibling == b.next_sibling && a.child_count == b.child_count &&
         a.bifurcating_root == b.bifurcating_root;
}

}  // namespace torvane_fuzz
