#pragma once

#include <string>
#include <string_view>

#include "lca/tree_lca.hpp"
#include "sylvex/newick_parser.hpp"

// One tree parsed and indexed on its own, with its positions looked up by name.
struct IndexedTree {
  sylvex::TaxonSet taxa;
  sylvex::Tree tree;
  torvane::TreeLCA index;

  explicit IndexedTree(std::string_view newick)
      : tree(sylvex::parse_newick(taxa, newick)), index(torvane::construct_lca(taxa, tree)) {}

  torvane::TourPosition position(std::string_view name) const { return index.position_of(taxa.retrieve(name)); }
};
