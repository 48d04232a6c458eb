#pragma once

#include <array>
#include <cstddef>
#include <optional>

#include "queries/collection_queries.hpp"

namespace torvane {

// Queries of one tree of a collection. Each gives nothing when a taxon is
// absent from the tree; the topology queries also when the tree leaves the
// taxa unresolved. A tree id beyond the collection is an internal error.
std::optional<TopologyCode> retrieve_quintet_type(const TreeCollectionWithLCA& collection, std::size_t tree_id,
                                                  const TaxonIds<5>& ids);
std::optional<TopologyCode> retrieve_quartet_type(const TreeCollectionWithLCA& collection, std::size_t tree_id,
                                                  const TaxonIds<4>& ids);
std::optional<PairDistances> retrieve_all_pairs_distance(const TreeCollectionWithLCA& collection, std::size_t tree_id,
                                                         const TaxonIds<5>& ids);

}  // namespace torvane
