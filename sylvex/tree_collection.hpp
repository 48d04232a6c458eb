#pragma once

#include <string>
#include <vector>

#include "sylvex/taxon_set.hpp"
#include "sylvex/tree.hpp"

namespace sylvex {

// The content of one tree file: one tree per line, all sharing one taxon set.
struct TreeCollection {
  TaxonSet taxon_set;
  std::vector<Tree> trees;

  // Reads the file (gzip-compressed or not) as TreeReader does by default:
  // every line, empty ones included, becomes one tree. Any failure is the
  // reader's LoadFailure: "Failed to load tree collection: \"Could not read
  // file\"" when the file cannot be opened, "...\"Error reading file\""
  // when it cannot be read or decompressed or a line is not UTF-8, the
  // parser's own message for a tree it refuses. Nothing partial survives.
  static TreeCollection from_newick(const std::string& path);
};

}  // namespace sylvex
