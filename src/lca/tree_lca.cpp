#include "lca/tree_lca.hpp"

#include <algorithm>
#include <bit>
#include <memory>

#include "sylvex/internal_error.hpp"

namespace torvane {
namespace {

using sylvex::check_index;

struct Frame {
  std::uint32_t node;
  std::int32_t next_child;  // no_node once every child is visited
  std::uint32_t depth;
  double distance;
};

void record_visit(TreeLCA& index, TourPosition& next_position, std::uint32_t node,
                  std::uint32_t node_depth, double distance) {
  const TourPosition p = next_position;
  check_index(p, index.euler_tour.size());
  index.euler_tour[p] = node;
  index.root_distance[p] = distance;
  index.depth[p] = node_depth;
  next_position = p + 1;
}

void build_sparse_table(TreeLCA& index, std::size_t columns) {
  const auto levels = static_cast<std::size_t>(std::bit_width(static_cast<std::uint32_t>(columns)));
  // Every cell is written below: each level up to the last column it fits
  // in, zero past that.
  index.sparse_table = ColumnMajorArray<std::uint32_t>(levels, columns, UnsetCells{});
  if (columns == 0) return;
  check_index(columns - 1, index.depth.size());
  const std::uint32_t* depth = index.depth.data();
  std::uint32_t* const cells = index.sparse_table.column_data(0);
  // One row of candidates, level by level, each as its depth above its
  // inverted position: the smaller key is the shallower candidate and, on
  // equal depths, the one from the right half, as the query side expects.
  // Updating the row in place from the left reads each right half before it
  // is overwritten, and one compare picks without a branch.
  const std::unique_ptr<std::uint64_t[]> best(new std::uint64_t[columns]);
  for (std::size_t i = 0; i < columns; ++i) {
    best[i] = (std::uint64_t{depth[i]} << 32) | static_cast<std::uint32_t>(~static_cast<std::uint32_t>(i));
    cells[i * levels] = static_cast<std::uint32_t>(i);
  }
  for (std::size_t j = 1; j < levels; ++j) {
    const std::size_t half = std::size_t{1} << (j - 1);
    const std::size_t fitting = columns - 2 * half + 1;  // columns i with i + 2^j <= columns
    std::uint32_t* cell = cells + j;
    std::uint64_t* const row = best.get();
    for (std::uint64_t* left = row; left != row + fitting; ++left, cell += levels) {
      const std::uint64_t winner = std::min(*left, left[half]);
      *left = winner;
      *cell = ~static_cast<std::uint32_t>(winner);
    }
    for (std::size_t i = fitting; i < columns; ++i, cell += levels) *cell = 0;
  }
}

}  // namespace

void euler_dfs(const sylvex::Tree& tree, std::uint32_t node, std::uint32_t node_depth,
               double node_distance, TreeLCA& index, TourPosition& next_position) {
  const auto enter = [&](std::uint32_t v, std::uint32_t d, double distance) {
    record_visit(index, next_position, v, d, distance);
    check_index(v, tree.taxon.size());
    const std::int32_t taxon = tree.taxon[v];
    if (taxon >= 0) {
      check_index(static_cast<std::size_t>(taxon), index.taxon_position.size());
      index.taxon_position[static_cast<std::size_t>(taxon)] = next_position - 1;
    }
  };

  // One bound covers the links and length of every child read below.
  const std::size_t linked = std::min({tree.first_child.size(), tree.next_sibling.size(), tree.branch_length.size()});
  // The stack holds one root path, at most every node; only a tree whose
  // links loop can reach the limit, and that is an internal error.
  const std::size_t stack_limit = tree.node_count() + 1;
  const std::unique_ptr<Frame[]> stack(new Frame[stack_limit]);
  std::size_t height = 0;
  enter(node, node_depth, node_distance);
  check_index(node, tree.first_child.size());
  stack[height++] = Frame{node, tree.first_child[node], node_depth, node_distance};
  while (height != 0) {
    Frame& top = stack[height - 1];
    if (top.next_child != sylvex::no_node) {
      // A negative id other than the sentinel wraps to a huge index and fails.
      const auto c = static_cast<std::uint32_t>(top.next_child);
      check_index(c, linked);
      top.next_child = tree.next_sibling[c];
      const double distance = top.distance + tree.branch_length[c];
      const std::uint32_t child_depth = top.depth + 1;
      enter(c, child_depth, distance);
      check_index(height, stack_limit);
      stack[height++] = Frame{c, tree.first_child[c], child_depth, distance};
    } else if (--height != 0) {
      const Frame& parent = stack[height - 1];
      record_visit(index, next_position, parent.node, parent.depth, parent.distance);
    }
  }
}

TreeLCA construct_lca(const sylvex::TaxonSet& taxa, const sylvex::Tree& tree) {
  const std::size_t n = tree.node_count();
  if (n > sylvex::max_node_count) throw sylvex::InternalError("Tree too large to index");
  TreeLCA index;
  index.taxon_position.assign(taxa.len(), 0);
  index.euler_tour.assign(2 * n, 0);
  index.root_distance.assign(2 * n, 0.0);
  index.depth.assign(2 * n, 0);
  TourPosition next_position = 0;
  euler_dfs(tree, 0, 0, 0.0, index, next_position);
  build_sparse_table(index, 2 * tree.num_nodes());
  return index;
}

TourPosition TreeLCA::range_min(TourPosition lo, TourPosition hi) const {
  if (lo > hi) throw sylvex::InternalError("range_min: lo is greater than hi");
  check_index(hi, column_count());
  return query_lca_unchecked(lo, hi).position;
}

LcaResult TreeLCA::query_lca(TourPosition a, TourPosition b) const {
  check_index(std::max(a, b), column_count());
  return query_lca_unchecked(a, b);
}

}  // namespace torvane
