#pragma once

// Paths between the nodes of a tree, walked up its parent array: the slow
// obvious reading of a quartet's topology that counting code is checked
// against.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <vector>

namespace torvane_testing {

// The nodes of the path from u to v (both ends included), in no order; a
// node is the root when it is its own parent.
inline std::vector<std::int32_t> path_nodes(std::span<const std::int32_t> parent, std::int32_t u, std::int32_t v) {
  std::vector<std::int32_t> up_from_u;
  for (std::int32_t x = u;; x = parent[static_cast<std::size_t>(x)]) {
    up_from_u.push_back(x);
    if (parent[static_cast<std::size_t>(x)] == x) break;
  }
  std::vector<std::int32_t> path;
  std::int32_t meet = v;
  while (std::find(up_from_u.begin(), up_from_u.end(), meet) == up_from_u.end()) {
    path.push_back(meet);
    meet = parent[static_cast<std::size_t>(meet)];
  }
  for (const std::int32_t x : up_from_u) {
    path.push_back(x);
    if (x == meet) break;
  }
  return path;
}

// The edges of that path, each named by its lower node (the one whose
// parent the edge leads to).
inline std::vector<std::int32_t> path_edges(std::span<const std::int32_t> parent, std::int32_t u, std::int32_t v) {
  std::vector<std::int32_t> nodes = path_nodes(parent, u, v);
  std::vector<std::int32_t> edges;
  for (const std::int32_t x : nodes) {
    const std::int32_t above = parent[static_cast<std::size_t>(x)];
    if (above != x && std::find(nodes.begin(), nodes.end(), above) != nodes.end()) edges.push_back(x);
  }
  return edges;
}

// Whether the paths a-b and c-d share no node: the tree shows ab|cd.
inline bool shows_pairs(std::span<const std::int32_t> parent, std::int32_t a, std::int32_t b, std::int32_t c,
                        std::int32_t d) {
  std::vector<std::int32_t> ab = path_nodes(parent, a, b);
  std::vector<std::int32_t> cd = path_nodes(parent, c, d);
  std::sort(ab.begin(), ab.end());
  std::sort(cd.begin(), cd.end());
  std::vector<std::int32_t> shared;
  std::set_intersection(ab.begin(), ab.end(), cd.begin(), cd.end(), std::back_inserter(shared));
  return shared.empty();
}

// Which pairing of the quartet the tree shows: 0 for ab|cd, 1 for ad|bc, 2
// for ac|bd; none for a star.
inline std::optional<int> shown_pairing(std::span<const std::int32_t> parent, std::int32_t a, std::int32_t b,
                                        std::int32_t c, std::int32_t d) {
  if (shows_pairs(parent, a, b, c, d)) return 0;
  if (shows_pairs(parent, a, d, b, c)) return 1;
  if (shows_pairs(parent, a, c, b, d)) return 2;
  return std::nullopt;
}

}  // namespace torvane_testing
