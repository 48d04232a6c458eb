#include "topology/topology.hpp"

#include "lca/tour_neighbours.hpp"
#include "topology/induced_topology.hpp"

namespace torvane {

std::optional<TopologyCode> retrieve_quartet_topology(const TreeLCA& index,
                                                      const std::array<TourPosition, 4>& positions) {
  const TourNeighbours<4> order = tour_neighbours<4>(index, positions);
  return quartet_code_of_neighbours(order.lca[0].depth, order.lca[1].depth, order.lca[2].depth, order.swaps);
}

std::optional<TopologyCode> retrieve_quintet_topology(const TreeLCA& index,
                                                      const std::array<TourPosition, 5>& positions) {
  const TourNeighbours<5> order = tour_neighbours<5>(index, positions);
  return quintet_code_of_neighbours([&order](std::size_t i) { return order.lca[i].depth; }, order.swaps);
}

}  // namespace torvane
