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

}  // namespace sylvex
