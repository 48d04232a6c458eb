#include "sylvex/stored_trees.hpp"

#include <algorithm>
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

bool TreeStorer::has_preorder_links(const Tree& tree) {
  const std::size_t n = tree.node_count();
  const std::int32_t* __restrict const parent = tree.parent.data();
  const std::int32_t* __restrict const first_child = tree.first_child.data();
  const std::int32_t* __restrict const next_sibling = tree.next_sibling.data();
  const std::int32_t* __restrict const child_count = tree.child_count.data();
  if (parent[0] != 0 || next_sibling[0] != no_node || child_count[0] < 0) return false;
  if (child_count[0] == 0) return n == 1 && first_child[0] == no_node;
  if (open_.size() < n) open_.resize(n);
  OpenNode* __restrict const stack = open_.data();
  std::size_t height = 0;
  // The innermost open node, kept out of the stack.
  OpenNode top{0, child_count[0], no_node};
  bool open = true;
  bool plain = true;
  for (std::size_t i = 1; i < n; ++i) {
    if (!open) return false;
    const auto id = static_cast<std::int32_t>(i);
    const std::int32_t link = top.last == no_node ? first_child[static_cast<std::size_t>(top.node)]
                                                  : next_sibling[static_cast<std::size_t>(top.last)];
    const std::int32_t children = child_count[i];
    plain &= parent[i] == top.node && link == id && children >= 0;
    top.last = id;
    if (--top.remaining == 0) {
      plain &= next_sibling[i] == no_node;
      open = height > 0;
      if (open) top = stack[--height];
    }
    if (children == 0) {
      plain &= first_child[i] == no_node;
    } else {
      if (open) stack[height++] = top;
      top = OpenNode{id, children, no_node};
      open = true;
    }
  }
  return plain && !open;
}

bool TreeStorer::lay_out_plain(const Tree& tree, PlainLayout& layout) {
  const std::size_t n = tree.node_count();
  if (degrees_.size() < n) degrees_.resize(n);
  if (narrow_taxa_.size() < n) narrow_taxa_.resize(n);
  const std::int32_t* __restrict const taxon = tree.taxon.data();
  const std::int32_t* __restrict const child_count = tree.child_count.data();
  const double* __restrict const branch_length = tree.branch_length.data();
  std::uint8_t* __restrict const degree = degrees_.data();
  std::uint16_t* __restrict const leaf = narrow_taxa_.data();
  // Passes without branches (whether a leaf comes next is data, not a
  // pattern), the first two of which vectorise: the child counts, with
  // whether any node's taxon does not fit the plain form (a node with
  // children carries one, or a leaf's id + 1 needs more than 16 bits); the
  // lengths; the leaf taxa. A child count too large for its byte is laid
  // out again below.
  std::int32_t widest = child_count[0];
  degree[0] = static_cast<std::uint8_t>(std::min(child_count[0], std::int32_t{wide_degree}));
  std::uint32_t misfits = 0;
  for (std::size_t i = 1; i < n; ++i) {
    const std::int32_t children = child_count[i];
    const auto stored_taxon = static_cast<std::uint32_t>(taxon[i]) + 1;
    degree[i] = static_cast<std::uint8_t>(std::min(children, std::int32_t{wide_degree}));
    widest = std::max(widest, children);
    misfits |= children == 0 ? stored_taxon >> 16 : (stored_taxon != 0 ? 0x10000u : 0);
  }
  std::uint64_t length_bits = 0;
  for (std::size_t i = 1; i < n; ++i) length_bits |= std::bit_cast<std::uint64_t>(branch_length[i]);
  std::size_t leaves = 0;
  for (std::size_t i = 1; i < n; ++i) {
    leaf[leaves] = static_cast<std::uint16_t>(taxon[i] + 1);
    leaves += child_count[i] == 0 ? 1 : 0;
  }
  const bool wide_degrees = widest >= wide_degree;
  // A taxon on a node with children is not kept by the plain form.
  const std::uint32_t internal_taxa = misfits & 0xFFFF0000u;
  const std::uint32_t wide = misfits & 0xFFFFu;
  if (internal_taxa != 0) return false;
  layout.degree_bytes = n;
  layout.leaves = leaves;
  layout.lengths = length_bits != 0;
  layout.wide = wide != 0;
  if (wide_degrees) {
    escaped_.clear();
    for (std::size_t i = 0; i < n; ++i) {
      const std::int32_t children = child_count[i];
      escaped_.push_back(static_cast<std::uint8_t>(std::min(children, std::int32_t{wide_degree})));
      if (children >= wide_degree) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(&children);
        escaped_.insert(escaped_.end(), bytes, bytes + sizeof children);
      }
    }
    layout.degree_bytes = escaped_.size();
  }
  if (layout.wide) {
    wide_taxa_.clear();
    for (std::size_t i = 1; i < n; ++i) {
      if (child_count[i] == 0) wide_taxa_.push_back(taxon[i]);
    }
  }
  layout.degrees = wide_degrees ? escaped_.data() : degrees_.data();
  return true;
}

void TreeStorer::add(const Tree& tree, BlockArena& arena, StoredTrees& into, bool preorder_links) {
  if (into.storage != arena.blocks()) into.storage = arena.blocks();
  const std::size_t n = tree.node_count();
  StoredTree stored;
  stored.node_count = static_cast<std::uint32_t>(n);
  PlainLayout layout;
  const bool plain =
      n > 0 && n <= max_node_count && (preorder_links || has_preorder_links(tree)) && lay_out_plain(tree, layout);
  if (!plain) {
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
  stored.form = static_cast<std::uint8_t>((layout.lengths ? stored_form::lengths : 0) |
                                          (layout.wide ? stored_form::wide_taxa : 0));
  const std::size_t length_bytes = layout.lengths ? (n - 1) * sizeof(double) : 0;
  const std::size_t taxon_bytes = layout.leaves * (layout.wide ? sizeof(std::int32_t) : sizeof(std::uint16_t));
  const std::size_t size = plain_header_bytes + length_bytes + taxon_bytes + layout.degree_bytes;
  std::byte* at = arena.allocate(packed_bytes<std::byte>(size));
  stored.bytes = at;
  put(at, tree.branch_length[0]);
  put(at, tree.taxon[0]);
  put(at, static_cast<std::uint32_t>(layout.leaves));
  if (layout.lengths) std::memcpy(at, tree.branch_length.data() + 1, length_bytes);
  at += length_bytes;
  std::memcpy(at, layout.wide ? static_cast<const void*>(wide_taxa_.data()) : narrow_taxa_.data(), taxon_bytes);
  at += taxon_bytes;
  std::memcpy(at, layout.degrees, layout.degree_bytes);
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
