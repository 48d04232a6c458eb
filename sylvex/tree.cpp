/*
 * Lays out a tree's node arrays in one arena block and walks its sibling chains: children starts
 * an iterator at first_child, and next follows next_sibling until no_node.
 */
#include "sylvex/tree.hpp"

#include "sylvex/internal_error.hpp"

namespace sylvex {

ChildrenIterator Tree::children(std::size_t node) const {
  check_index(node, first_child.size());
  return ChildrenIterator{this, first_child[node]};
}

std::optional<std::int32_t> ChildrenIterator::next() {
  if (next_child == no_node) {
    return std::nullopt;
  }
  const std::int32_t child = next_child;
  // A negative id other than the sentinel wraps to a huge index and fails too.
  check_index(static_cast<std::size_t>(static_cast<std::uint32_t>(child)), tree->next_sibling.size());
  next_child = tree->next_sibling[static_cast<std::size_t>(child)];
  return child;
}

Tree allocate_tree(BlockArena& arena, std::size_t node_count) {
  const std::size_t n = node_count;
  // Room for five int32 arrays and one of doubles; the takes below must match this sum, so an
  // added array needs a term here too.
  BlockCursor cursor(arena.allocate(5 * packed_bytes<std::int32_t>(n) + packed_bytes<double>(n)));
  Tree tree;
  tree.taxon = cursor.take<std::int32_t>(n);
  tree.parent = cursor.take<std::int32_t>(n);
  tree.branch_length = cursor.take<double>(n);
  tree.first_child = cursor.take<std::int32_t>(n);
  tree.next_sibling = cursor.take<std::int32_t>(n);
  tree.child_count = cursor.take<std::int32_t>(n);
  tree.storage = arena.blocks();
  return tree;
}

}  // namespace sylvex
