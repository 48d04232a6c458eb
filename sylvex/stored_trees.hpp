#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sylvex/block_arena.hpp"
#include "sylvex/tree.hpp"

namespace sylvex {

// One tree kept as the few bytes its six arrays are rebuilt from exactly.
// A tree whose links are the plain preorder ones (each node's children
// follow it in order, no node but the leaves and the root carries a taxon)
// keeps its child counts (a byte a node), its leaves' taxa (two bytes a
// leaf where the ids allow) and, when some branch has a length, every
// length; any other tree (what lenient reading makes of a top-level comma,
// for instance) keeps its arrays as they are.
struct StoredTree {
  const std::byte* bytes = nullptr;
  std::uint32_t node_count = 0;
  std::uint8_t form = 0;  // the stored_form bits
};

// The bits of StoredTree::form.
namespace stored_form {
inline constexpr std::uint8_t verbatim = 1;   // the six arrays as they are
inline constexpr std::uint8_t lengths = 2;    // a length for every node but the root
inline constexpr std::uint8_t wide_taxa = 4;  // leaf taxa as int32, else uint16 of the id + 1
}  // namespace stored_form

// The trees of one collection, in order, their bytes in the blocks of one
// arena, which `storage` keeps alive.
struct StoredTrees {
  std::vector<StoredTree> trees;
  SharedBlocks storage;

  std::size_t size() const noexcept { return trees.size(); }
};

// One node whose children are still being met, while a preorder walk
// rebuilds or checks the links.
struct OpenNode {
  std::int32_t node;
  std::int32_t remaining;  // children not yet met
  std::int32_t last;       // the child met last, or no_node
};

// Stores trees one after another into an arena, reusing its working space.
class TreeStorer {
 public:
  // Appends `tree` to `into`. Its links are plain preorder when walking
  // the nodes in id order, each the next child of the innermost node whose
  // children are not all met (the root first), rebuilds every parent, first
  // child, next sibling and child count as the arrays hold them; they are
  // checked unless `preorder_links` vouches for them (as
  // NewickParser::preorder_links does).
  void add(const Tree& tree, BlockArena& arena, StoredTrees& into, bool preorder_links = false);

 private:
  // What the plain form of one tree needs beside the working arrays.
  struct PlainLayout {
    const std::uint8_t* degrees = nullptr;
    std::size_t degree_bytes = 0;
    std::size_t leaves = 0;
    bool lengths = false;  // some branch below the root holds other than +0.0
    bool wide = false;     // some leaf taxon does not fit 16 bits
  };
  bool has_preorder_links(const Tree& tree);
  // Lays out the child counts and leaf taxa of a tree with preorder links;
  // false when a node with children carries a taxon.
  bool lay_out_plain(const Tree& tree, PlainLayout& layout);

  std::vector<std::uint8_t> degrees_;       // child counts, a byte each
  std::vector<std::uint8_t> escaped_;       // the same with the large ones escaped
  std::vector<std::uint16_t> narrow_taxa_;  // leaf taxa + 1, in preorder
  std::vector<std::int32_t> wide_taxa_;     // leaf taxa, when they need more
  std::vector<OpenNode> open_;
};

// Rebuilds stored trees into working arrays of its own, reused from one
// tree to the next.
class TreeUnpacker {
 public:
  // The arrays of `stored`, valid until the next call.
  const Tree& unpack(const StoredTree& stored);

 private:
  std::vector<std::int32_t> ints_;
  std::vector<double> lengths_;
  std::vector<OpenNode> open_;
  Tree tree_;
};

// Fills the arrays of `tree`, allocated for stored.node_count nodes, with
// those of `stored`; `open` is working space.
void unpack_into(const StoredTree& stored, Tree& tree, std::vector<OpenNode>& open);

// The arrays of `stored` in one allocation of `arena`.
Tree unpack_tree(const StoredTree& stored, BlockArena& arena);

// Every stored tree rebuilt, their arrays in one arena of their own.
std::vector<Tree> unpack_trees(const StoredTrees& stored);

}  // namespace sylvex
