#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "sylvex/stored_trees.hpp"
#include "sylvex/taxon_set.hpp"
#include "sylvex/tree.hpp"

namespace sylvex {

// What the node arrays of one tree say about its taxa.
struct TreeFacts {
  std::int32_t taxa = 0;    // distinct taxa
  std::int32_t leaves = 0;  // labelled nodes; more than `taxa` when a label repeats
  // Every quartet of its taxa resolved: no label repeats, and the tree
  // restricted to its taxa is binary once unrooted.
  bool resolved = true;
};

// Facts of each tree of `trees` in turn (rebuilt one at a time), written to
// the spans (one entry a tree); `holding[t]` (taxon_count entries, zero on
// entry) gains one for every tree that holds taxon t.
void collect_tree_facts(const StoredTrees& trees, std::size_t taxon_count, std::span<std::int32_t> taxa,
                        std::span<std::int32_t> leaves, std::span<std::uint8_t> resolved,
                        std::span<std::int64_t> holding);

// One tree's facts; `seen` holds taxon_count entries, none equal to `stamp`
// on entry, and marks the tree's taxa with it.
TreeFacts tree_facts(const Tree& tree, std::vector<std::uint32_t>& seen, std::uint32_t stamp);

// The tree's distinct taxa, in preorder of their first leaf.
std::vector<std::int32_t> tree_taxa(const Tree& tree, std::size_t taxon_count);

// The tree as one line of Newick text ending in ';': names as the taxon set
// holds them, quoted ('...', a quote doubled) when they hold a character that
// would end a plain label; every length the tree holds when any branch has a
// non-zero one, none otherwise (a branch the text gave no length holds 0).
// Supports are not kept by the index, so they are not written.
std::string newick_text(const Tree& tree, const TaxonSet& taxa);

}  // namespace sylvex
