#include "lca/tree_collection_with_lca.hpp"

#include <utility>

namespace torvane {

PairDistances TreeLCAExtras::retrieve_branch_length_distances(const TreeLCA& index,
                                                              TourPosition p0, TourPosition p1,
                                                              TourPosition p2, TourPosition p3,
                                                              TourPosition p4) const {
  index.check_positions({p0, p1, p2, p3, p4});
  const TourPosition positions[5] = {p0, p1, p2, p3, p4};
  const double* distance = index.root_distance.data();
  PairDistances lengths{};
  std::size_t k = 0;
  for (std::size_t i = 0; i < 5; ++i) {
    for (std::size_t j = i + 1; j < 5; ++j) {
      const TourPosition a = positions[i];
      const TourPosition b = positions[j];
      const TourPosition lca = index.query_lca_unchecked(a, b).position;
      lengths[k++] = (distance[a] + distance[b]) - 2 * distance[lca];
    }
  }
  return lengths;
}

TreeCollectionWithLCA TreeCollectionWithLCA::from_tree_collection(sylvex::TreeCollection collection) {
  TreeCollectionWithLCA indexed;
  indexed.lcas.reserve(collection.trees.size());
  for (const sylvex::Tree& tree : collection.trees) {
    indexed.lcas.push_back(construct_lca(collection.taxon_set, tree));
  }
  indexed.extras.resize(collection.trees.size());
  indexed.tree_collection = std::move(collection);
  return indexed;
}

}  // namespace torvane
