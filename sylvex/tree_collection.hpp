#pragma once

#include <vector>

#include "sylvex/taxon_set.hpp"
#include "sylvex/tree.hpp"

namespace sylvex {

// The content of one tree file: one tree per line, all sharing one taxon set.
struct TreeCollection {
  TaxonSet taxon_set;
  std::vector<Tree> trees;
};

}  // namespace sylvex
