#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "sylvex/block_arena.hpp"
#include "sylvex/packed_array.hpp"

namespace sylvex {

// Sentinels of the per-node arrays.
inline constexpr std::int32_t no_node = -1;
inline constexpr std::int32_t no_taxon = -1;
inline constexpr std::int32_t root_taxon = -42;  // the root, while it carries no label
inline constexpr double root_branch_length = -1.0;

// Node ids are stored in 32-bit signed fields, so a tree holds fewer than
// 2^31 nodes.
inline constexpr std::size_t max_node_count = 0x7FFFFFFF;

struct Tree;

// Walks the children of one node, left to right. Must not outlive its tree.
struct ChildrenIterator {
  const Tree* tree;
  std::int32_t next_child;

  std::optional<std::int32_t> next();
};

// One rooted tree as parallel per-node arrays indexed by node id. Node 0 is
// the root and ids are in preorder, so every subtree is a contiguous range.
// The arrays sit one after another in a block of an arena, which `storage`
// keeps alive.
struct Tree {
  PackedArray<std::int32_t> taxon;
  PackedArray<std::int32_t> parent;
  PackedArray<double> branch_length;
  PackedArray<std::int32_t> first_child;
  PackedArray<std::int32_t> next_sibling;
  PackedArray<std::int32_t> child_count;
  std::uint8_t bifurcating_root = 0;
  SharedBlocks storage;

  ChildrenIterator children(std::size_t node) const;

  // The node count when a root with exactly two children is not counted.
  std::size_t num_nodes() const noexcept { return taxon.size() - (bifurcating_root ? 1 : 0); }

  std::size_t node_count() const noexcept { return taxon.size(); }
};

// A tree of `node_count` nodes, its six arrays carved from one allocation of
// `arena` and left for the caller to fill; bifurcating_root is not set.
Tree allocate_tree(BlockArena& arena, std::size_t node_count);

}  // namespace sylvex
