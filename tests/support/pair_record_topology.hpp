#pragma once

#include <array>
#include <optional>

#include "lca/tree_lca.hpp"

namespace torvane {

// The classifiers by their defining procedure: a pair record (slots, LCA
// position, LCA depth) for every slot pair, the deepest-pair selection with
// its node counter, split masks and the code tables. Slower than
// retrieve_quartet_topology and retrieve_quintet_topology (topology.hpp) and
// kept as the reference they are checked against; the answers are the same
// for every input.
std::optional<TopologyCode> pair_record_quartet_topology(const TreeLCA& index,
                                                         const std::array<TourPosition, 4>& positions);
std::optional<TopologyCode> pair_record_quintet_topology(const TreeLCA& index,
                                                         const std::array<TourPosition, 5>& positions);

}  // namespace torvane
