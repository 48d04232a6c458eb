/*
 * Answers questions about one tree in a fixed sequence: pick the tree's LCA index, turn the taxon
 * ids into tour positions, then hand both to the topology or distance routine. Positions mean
 * something only with the index that produced them, so the two stay paired throughout.
 */
#include "queries/single_tree_queries.hpp"

#include "sylvex/internal_error.hpp"
#include "topology/topology.hpp"

namespace torvane {
namespace {

const TreeLCA& tree_index(const TreeCollectionWithLCA& collection, std::size_t tree_id) {
  sylvex::check_index(tree_id, collection.lcas.size());
  return collection.lcas[tree_id];
}

}  // namespace

std::optional<TopologyCode> retrieve_quintet_type(const TreeCollectionWithLCA& collection, std::size_t tree_id,
                                                  const TaxonIds<5>& ids) {
  const TreeLCA& index = tree_index(collection, tree_id);
  const auto p = retrieve_tour_positions(index, ids);
  // p is set only when all five taxa were found, so the dereference below depends on this exit.
  if (!p) return std::nullopt;
  return retrieve_quintet_topology(index, *p);
}

std::optional<TopologyCode> retrieve_quartet_type(const TreeCollectionWithLCA& collection, std::size_t tree_id,
                                                  const TaxonIds<4>& ids) {
  const TreeLCA& index = tree_index(collection, tree_id);
  const auto p = retrieve_tour_positions(index, ids);
  if (!p) return std::nullopt;
  return retrieve_quartet_topology(index, *p);
}

std::optional<PairDistances> retrieve_all_pairs_distance(const TreeCollectionWithLCA& collection, std::size_t tree_id,
                                                         const TaxonIds<5>& ids) {
  const TreeLCA& index = tree_index(collection, tree_id);
  // extras is a separate container indexed by the same tree id; tree_index has checked the id
  // against lcas only.
  sylvex::check_index(tree_id, collection.extras.size());
  const auto p = retrieve_tour_positions(index, ids);
  if (!p) return std::nullopt;
  return collection.extras[tree_id].retrieve_branch_length_distances(index, (*p)[0], (*p)[1], (*p)[2], (*p)[3],
                                                                     (*p)[4]);
}

}  // namespace torvane
