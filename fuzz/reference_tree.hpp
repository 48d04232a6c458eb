#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "fuzz/require.hpp"
#include "sylvex/tree.hpp"

namespace torvane_fuzz {

// A slow, independent reading of one parsed tree: its own walk of the child
// links from the root, LCAs found by climbing parents, and topologies from
// the four-point condition on edge-count distances. Any node may stand for a
// slot, the same node in two slots included: it is then a point of the tree
// (a leaf on a branch of length zero) and the induced tree is the one those
// points span.
class ReferenceTree {
 public:
  explicit ReferenceTree(const sylvex::Tree& tree)
      : parent_(tree.node_count(), unreached),
        depth_(tree.node_count(), 0),
        distance_(tree.node_count(), 0.0),
        first_visit_(tree.node_count(), 0) {
    struct Frame {
      std::size_t node;
      std::int32_t next_child;
    };
    std::vector<Frame> stack;
    const auto enter = [&](std::size_t v) {
      first_visit_[v] = tour_.size();
      tour_.push_back(v);
      stack.push_back(Frame{v, tree.first_child[v]});
    };
    parent_[0] = 0;
    enter(0);
    while (!stack.empty()) {
      Frame& top = stack.back();
      if (top.next_child == sylvex::no_node) {
        stack.pop_back();
        if (!stack.empty()) tour_.push_back(stack.back().node);
        continue;
      }
      const auto child = static_cast<std::size_t>(top.next_child);
      require(child < tree.node_count() && parent_[child] == unreached, "child links form a tree");
      top.next_child = tree.next_sibling[child];
      parent_[child] = top.node;
      depth_[child] = depth_[top.node] + 1;
      distance_[child] = distance_[top.node] + tree.branch_length[child];
      enter(child);
    }
  }

  const std::vector<std::size_t>& tour() const { return tour_; }
  bool reached(std::size_t v) const { return parent_[v] != unreached; }
  std::size_t first_visit(std::size_t v) const { return first_visit_[v]; }
  std::uint32_t depth(std::size_t v) const { return depth_[v]; }
  double root_distance(std::size_t v) const { return distance_[v]; }

  std::size_t lca(std::size_t u, std::size_t v) const {
    while (depth_[u] > depth_[v]) u = parent_[u];
    while (depth_[v] > depth_[u]) v = parent_[v];
    while (u != v) u = parent_[u], v = parent_[v];
    return u;
  }

  std::uint32_t edges_between(std::size_t u, std::size_t v) const {
    return depth_[u] + depth_[v] - 2 * depth_[lca(u, v)];
  }

  // The branch lengths on the path, added up edge by edge, and the sum of
  // their magnitudes (for a rounding tolerance).
  std::pair<double, double> path_length(std::size_t u, std::size_t v, const sylvex::Tree& tree) const {
    const std::size_t top = lca(u, v);
    double length = 0.0;
    double magnitude = 0.0;
    for (std::size_t x : {u, v}) {
      for (; x != top; x = parent_[x]) {
        length += tree.branch_length[x];
        magnitude += tree.branch_length[x] < 0 ? -tree.branch_length[x] : tree.branch_length[x];
      }
    }
    return {length, magnitude};
  }

  // 0 = ab|cd, 1 = ac|bd, 2 = ad|bc over slots.
  std::optional<int> quartet_code(const std::array<std::size_t, 4>& nodes) const {
    const auto d = distances(nodes);
    if (splits_pairs(d, 0, 1, 2, 3)) return 0;
    if (splits_pairs(d, 0, 2, 1, 3)) return 1;
    if (splits_pairs(d, 0, 3, 1, 2)) return 2;
    return std::nullopt;
  }

  // A resolved five-point tree has exactly two cherries: pairs that every
  // pair of the other three points splits from.
  std::optional<int> quintet_code(const std::array<std::size_t, 5>& nodes) const {
    const auto d = distances(nodes);
    std::vector<unsigned> cherries;
    for (std::size_t x = 0; x < 5; ++x) {
      for (std::size_t y = x + 1; y < 5; ++y) {
        bool cherry = true;
        for (std::size_t u = 0; u < 5; ++u) {
          for (std::size_t v = u + 1; v < 5; ++v) {
            if (u == x || u == y || v == x || v == y) continue;
            cherry = cherry && splits_pairs(d, x, y, u, v);
          }
        }
        if (cherry) cherries.push_back((1u << x) | (1u << y));
      }
    }
    require(cherries.size() <= 2, "five points have at most two cherries");
    if (cherries.size() < 2) return std::nullopt;
    return quintet_code_of_cherries(cherries[0], cherries[1]);
  }

  // The quintet codes as the module documents them, ((p,q),m,(r,s)) with the
  // two cherries written as slot masks.
  static int quintet_code_of_cherries(unsigned first, unsigned second) {
    constexpr std::array<std::array<std::array<unsigned, 2>, 2>, 15> cherries_by_code = {{
        {{{0, 1}, {3, 4}}},
        {{{0, 1}, {2, 4}}},
        {{{0, 1}, {2, 3}}},  // codes 0-2
        {{{0, 2}, {3, 4}}},
        {{{0, 2}, {1, 4}}},
        {{{0, 2}, {1, 3}}},  // 3-5
        {{{0, 3}, {2, 4}}},
        {{{0, 3}, {1, 4}}},
        {{{0, 3}, {1, 2}}},  // 6-8
        {{{0, 4}, {2, 3}}},
        {{{0, 4}, {1, 3}}},
        {{{0, 4}, {1, 2}}},  // 9-11
        {{{1, 2}, {3, 4}}},
        {{{1, 3}, {2, 4}}},
        {{{1, 4}, {2, 3}}},  // 12-14
    }};
    for (int code = 0; code < 15; ++code) {
      const auto& c = cherries_by_code[static_cast<std::size_t>(code)];
      const unsigned a = (1u << c[0][0]) | (1u << c[0][1]);
      const unsigned b = (1u << c[1][0]) | (1u << c[1][1]);
      if ((a == first && b == second) || (a == second && b == first)) return code;
    }
    require(false, "two disjoint cherries name a quintet code");
    return -1;
  }

  static constexpr std::size_t unreached = static_cast<std::size_t>(-1);

 private:
  template <std::size_t N>
  using Distances = std::array<std::array<std::uint32_t, N>, N>;

  template <std::size_t N>
  Distances<N> distances(const std::array<std::size_t, N>& nodes) const {
    Distances<N> d{};
    for (std::size_t i = 0; i < N; ++i) {
      for (std::size_t j = i + 1; j < N; ++j) d[i][j] = d[j][i] = edges_between(nodes[i], nodes[j]);
    }
    return d;
  }

  // Whether points a, b | c, d split with an edge of positive length between
  // the pairs: the sum of their two distances is strictly the smallest of
  // the three pairings (the four-point condition).
  template <std::size_t N>
  static bool splits_pairs(const Distances<N>& d, std::size_t a, std::size_t b, std::size_t c, std::size_t e) {
    const std::uint32_t together = d[a][b] + d[c][e];
    return together < d[a][c] + d[b][e] && together < d[a][e] + d[b][c];
  }

  std::vector<std::size_t> parent_;
  std::vector<std::uint32_t> depth_;
  std::vector<double> distance_;
  std::vector<std::size_t> first_visit_;
  std::vector<std::size_t> tour_;
};

}  // namespace torvane_fuzz
