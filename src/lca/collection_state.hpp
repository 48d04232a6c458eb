#pragma once

#include <span>
#include <string>
#include <string_view>

#include "lca/tree_collection_with_lca.hpp"

namespace torvane {

// A loaded collection as bytes and back, for pickling: the taxon names in id
// order and each tree's node arrays; the indexes are rebuilt from the
// trees, which costs less than storing them. The bytes are for machines of the same byte order (the workers of
// one cluster). Bytes that are cut short, altered (a checksum covers them)
// or from elsewhere fail as a LoadFailure of problem bad_state.
std::string collection_state(const TreeCollectionWithLCA& collection);
// The same bytes for trees given as their arrays.
std::string collection_state(const sylvex::TaxonSet& taxa, std::span<const sylvex::Tree> trees);
TreeCollectionWithLCA collection_from_state(std::string_view state);

}  // namespace torvane
