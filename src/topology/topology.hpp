#pragma once

#include <array>
#include <optional>

#include "lca/tree_lca.hpp"

namespace torvane {

// The unrooted topology one tree induces on the taxa at these tour
// positions, in argument-slot order, or nothing when the tree leaves them
// unresolved. Positions must be present (not 0); one past the tree's table
// is an index-out-of-range internal error. A position given twice, or an
// internal node's position, counts as a leaf like any other.
//
// Quartet code: 0 = ab|cd, 1 = ac|bd, 2 = ad|bc. Quintet code: 0 to 14,
// see topology_codes.hpp.
std::optional<TopologyCode> retrieve_quartet_topology(const TreeLCA& index,
                                                      const std::array<TourPosition, 4>& positions);
std::optional<TopologyCode> retrieve_quintet_topology(const TreeLCA& index,
                                                      const std::array<TourPosition, 5>& positions);

}  // namespace torvane
