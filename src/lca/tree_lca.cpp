#include "lca/tree_lca.hpp"

#include <algorithm>
#include <bit>

#include "sylvex/internal_error.hpp"

namespace torvane {
namespace {

using sylvex::check_index;

struct Frame {
  std::uint32_t node;
  sylvex::ChildrenIterator children;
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
  index.sparse_table = ColumnMajorArray<std::uint32_t>(levels, columns);
  if (columns == 0) return;
  check_index(columns - 1, index.depth.size());
  const std::uint32_t* depth = index.depth.data();
  for (std::size_t i = 0; i < columns; ++i) index.sparse_table.column_data(i)[0] = static_cast<std::uint32_t>(i);
  // Entry [j][i] only needs level j - 1 of columns i and i + 2^(j-1); filling
  // columns from the right keeps each column's levels in one cache line.
  for (std::size_t i = columns; i-- > 0;) {
    std::uint32_t* column = index.sparse_table.column_data(i);
    std::uint32_t best = column[0];
    for (std::size_t j = 1; (std::size_t{1} << j) <= columns - i; ++j) {
      const std::uint32_t right = index.sparse_table.unchecked(j - 1, i + (std::size_t{1} << (j - 1)));
      // On equal depths keep the candidate from the right half.
      best = depth[best] < depth[right] ? best : right;
      column[j] = best;
    }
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

  std::vector<Frame> stack;
  enter(node, node_depth, node_distance);
  stack.push_back(Frame{node, tree.children(node), node_depth, node_distance});
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (const std::optional<std::int32_t> child = top.children.next()) {
      const auto c = static_cast<std::uint32_t>(*child);
      check_index(c, tree.branch_length.size());
      const double distance = top.distance + tree.branch_length[c];
      const std::uint32_t child_depth = top.depth + 1;
      enter(c, child_depth, distance);
      stack.push_back(Frame{c, tree.children(c), child_depth, distance});
    } else {
      stack.pop_back();
      if (!stack.empty()) {
        const Frame& parent = stack.back();
        record_visit(index, next_position, parent.node, parent.depth, parent.distance);
      }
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
  const auto k = static_cast<std::size_t>(31 - std::countl_zero(hi - lo + 1));
  const std::uint32_t left = sparse_table.unchecked(k, lo);
  const std::uint32_t right = sparse_table.unchecked(k, hi - (std::uint32_t{1} << k) + 1);
  return depth[left] > depth[right] ? right : left;
}

LcaResult TreeLCA::query_lca(TourPosition a, TourPosition b) const {
  const TourPosition p = range_min(std::min(a, b), std::max(a, b));
  return LcaResult{p, depth[p]};
}

}  // namespace torvane
