#include "sylvex/stored_trees.hpp"

#include <bit>
#include <cstring>

namespace sylvex {
namespace {

// A child count of this or more is this byte and the count as uint32.
constexpr std::uint8_t wide_degree = 255;
// The plain form's first fields: the root's length and taxon, the leaf count.
constexpr std::size_t plain_header_bytes = sizeof(double) + 2 * sizeof(std::uint32_t);
constexpr std::size_t verbatim_node_bytes = 5 * sizeof(std::int32_t) + sizeof(double);

template <class T>
void put(std::byte*& at, const T& value) noexcept {
  std::memcpy(at, &value, sizeof value);
  at += sizeof value;
}

template <class T>
T take(const std::byte*& at) noexcept {
  T value;
  std::memcpy(&value, at, sizeof value);
  at += sizeof value;
  return value;
}

template <class T>
void put_array(std::byte*& at, const PackedArray<T>& array) noexcept {
  if (array.size() > 0) std::memcpy(at, array.data(), array.size() * sizeof(T));
  at += array.size() * sizeof(T);
}

template <class T>
void take_array(const std::byte*& at, PackedArray<T>& array) noexcept {
  if (array.size() > 0) std::memcpy(array.data(), at, array.size() * sizeof(T));
  at += array.size() * sizeof(T);
}

}  // namespace

// What the plain form of a tree needs, found in one pass over its arrays.
struct TreeStorer::PlainShape {
  bool plain = false;
  bool lengths = false;  // some branch below the root holds other than +0.0
  bool wide = false;     // some leaf taxon does not fit 16 bits
  std::size_t leaves = 0;
  std::size_t wide_degrees = 0;
};

// The links are plain when a walk that meets each node's child count in
// preorder, and gives each node the children that follow it, rebuilds
// every parent, first child and next sibling as the arrays hold them.
TreeStorer::PlainShape TreeStorer::plain_shape(const Tree& tree) {
  PlainShape shape;
  const std::size_t n = tree.node_count();
  if (n == 0 || n > max_node_count || tree.parent[0] != 0 || tree.next_sibling[0] != no_node) return shape;
  open_.clear();
  const auto open = [&](std::size_t node) {
    const std::int32_t children = tree.child_count[node];
    shape.wide_degrees += children >= wide_degree ? 1 : 0;
    if (children > 0) {
      open_.push_back(OpenNode{static_cast<std::int32_t>(node), children, no_node});
      return true;
    }
    return children == 0 && tree.first_child[node] == no_node;
  };
  if (!open(0)) return shape;
  std::uint64_t length_bits = 0;
  for (std::size_t i = 1; i < n; ++i) {
    if (open_.empty()) return shape;
    OpenNode& parent = open_.back();
    const auto id = static_cast<std::int32_t>(i);
    const std::int32_t link = parent.last == no_node ? tree.first_child[static_cast<std::size_t>(parent.node)]
                                                     : tree.next_sibling[static_cast<std::size_t>(parent.last)];
    if (tree.parent[i] != parent.node || link != id) return shape;
    parent.last = id;
    if (--parent.remaining == 0) {
      if (tree.next_sibling[i] != no_node) return shape;
      open_.pop_back();
    }
    const std::int32_t taxon = tree.taxon[i];
    if (tree.child_count[i] == 0) {
      ++shape.leaves;
      shape.wide |= taxon < no_taxon || taxon >= 0xFFFF;
    } else if (taxon != no_taxon) {
      return shape;
    }
    length_bits |= std::bit_cast<std::uint64_t>(tree.branch_length[i]);
    if (!open(i)) return shape;
  }
  shape.plain = open_.empty();
  shape.lengths = length_bits != 0;
  return shape;
}

void TreeStorer::add(const Tree& tree, BlockArena& arena, StoredTrees& into) {
  if (into.storage != arena.blocks()) into.storage = arena.blocks();
  const std::size_t n = tree.node_count();
  const PlainShape shape = plain_shape(tree);
  StoredTree stored;
  stored.node_count = static_cast<std::uint32_t>(n);
  if (!shape.plain) {
    stored.form = stored_form::verbatim;
    std::byte* at = n == 0 ? nullptr : arena.allocate(packed_bytes<std::byte>(n * verbatim_node_bytes));
    stored.bytes = at;
    put_array(at, tree.taxon);
    put_array(at, tree.parent);
    put_array(at, tree.branch_length);
    put_array(at, tree.first_child);
    put_array(at, tree.next_sibling);
    put_array(at, tree.child_count);
    into.trees.push_back(stored);
    return;
  }
  stored.form =
      static_cast<std::uint8_t>((shape.lengths ? stored_form::lengths : 0) | (shape.wide ? stored_form::wide_taxa : 0));
  const std::size_t size = plain_header_bytes + (shape.lengths ? (n - 1) * sizeof(double) : 0) +
                           shape.leaves * (shape.wide ? 4 : 2) + n + 4 * shape.wide_degrees;
  std::byte* at = arena.allocate(packed_bytes<std::byte>(size));
  stored.bytes = at;
  put(at, tree.branch_length[0]);
  put(at, tree.taxon[0]);
  put(at, static_cast<std::uint32_t>(shape.leaves));
  if (shape.lengths) {
    std::memcpy(at, tree.branch_length.data() + 1, (n - 1) * sizeof(double));
    at += (n - 1) * sizeof(double);
  }
  for (std::size_t i = 1; i < n; ++i) {
    if (tree.child_count[i] != 0) continue;
    if (shape.wide) {
      put(at, tree.taxon[i]);
    } else {
      put(at, static_cast<std::uint16_t>(tree.taxon[i] + 1));
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    const auto children = static_cast<std::uint32_t>(tree.child_count[i]);
    if (children < wide_degree) {
      put(at, static_cast<std::uint8_t>(children));
    } else {
      put(at, wide_degree);
      put(at, children);
    }
  }
  into.trees.push_back(stored);
}

void unpack_into(const StoredTree& stored, Tree& tree, std::vector<OpenNode>& open) {
  const std::size_t n = stored.node_count;
  const std::byte* at = stored.bytes;
  if ((stored.form & stored_form::verbatim) != 0) {
    take_array(at, tree.taxon);
    take_array(at, tree.parent);
    take_array(at, tree.branch_length);
    take_array(at, tree.first_child);
    take_array(at, tree.next_sibling);
    take_array(at, tree.child_count);
    tree.bifurcating_root = n > 0 && tree.child_count[0] == 2 ? 1 : 0;
    return;
  }
  const bool lengths = (stored.form & stored_form::lengths) != 0;
  const bool wide = (stored.form & stored_form::wide_taxa) != 0;
  tree.branch_length[0] = take<double>(at);
  tree.taxon[0] = take<std::int32_t>(at);
  const auto leaves = take<std::uint32_t>(at);
  const std::byte* length = at;
  at += lengths ? (n - 1) * sizeof(double) : 0;
  const std::byte* leaf_taxon = at;
  const std::byte* degree = at + std::size_t{leaves} * (wide ? 4 : 2);
  const auto next_degree = [&degree] {
    const auto children = take<std::uint8_t>(degree);
    return children < wide_degree ? std::int32_t{children} : static_cast<std::int32_t>(take<std::uint32_t>(degree));
  };
  open.clear();
  const std::int32_t root_children = next_degree();
  tree.parent[0] = 0;
  tree.next_sibling[0] = no_node;
  tree.child_count[0] = root_children;
  tree.first_child[0] = root_children > 0 ? 1 : no_node;
  if (root_children > 0) open.push_back(OpenNode{0, root_children, no_node});
  for (std::size_t i = 1; i < n; ++i) {
    const auto id = static_cast<std::int32_t>(i);
    OpenNode& parent = open.back();
    tree.parent[i] = parent.node;
    if (parent.last != no_node) tree.next_sibling[static_cast<std::size_t>(parent.last)] = id;
    parent.last = id;
    if (--parent.remaining == 0) open.pop_back();
    tree.next_sibling[i] = no_node;
    const std::int32_t children = next_degree();
    tree.child_count[i] = children;
    if (children > 0) {
      tree.first_child[i] = id + 1;
      tree.taxon[i] = no_taxon;
      open.push_back(OpenNode{id, children, no_node});
    } else {
      tree.first_child[i] = no_node;
      tree.taxon[i] = wide ? take<std::int32_t>(leaf_taxon) : std::int32_t{take<std::uint16_t>(leaf_taxon)} - 1;
    }
    tree.branch_length[i] = lengths ? take<double>(length) : 0.0;
  }
  tree.bifurcating_root = root_children == 2 ? 1 : 0;
}

const Tree& TreeUnpacker::unpack(const StoredTree& stored) {
  const std::size_t n = stored.node_count;
  if (ints_.size() < 5 * n) ints_.resize(5 * n);
  if (lengths_.size() < n) lengths_.resize(n);
  std::int32_t* ints = ints_.data();
  tree_.taxon = PackedArray<std::int32_t>(ints, n);
  tree_.parent = PackedArray<std::int32_t>(ints + n, n);
  tree_.first_child = PackedArray<std::int32_t>(ints + 2 * n, n);
  tree_.next_sibling = PackedArray<std::int32_t>(ints + 3 * n, n);
  tree_.child_count = PackedArray<std::int32_t>(ints + 4 * n, n);
  tree_.branch_length = PackedArray<double>(lengths_.data(), n);
  unpack_into(stored, tree_, open_);
  return tree_;
}

Tree unpack_tree(const StoredTree& stored, BlockArena& arena) {
  Tree tree = allocate_tree(arena, stored.node_count);
  std::vector<OpenNode> open;
  unpack_into(stored, tree, open);
  return tree;
}

std::vector<Tree> unpack_trees(const StoredTrees& stored) {
  BlockArena arena;
  std::vector<OpenNode> open;
  std::vector<Tree> trees;
  trees.reserve(stored.size());
  for (const StoredTree& one : stored.trees) {
    trees.push_back(allocate_tree(arena, one.node_count));
    unpack_into(one, trees.back(), open);
  }
  arena.release_unused();
  return trees;
}

}  // namespace sylvex
