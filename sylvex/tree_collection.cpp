/*
 * Loads a tree file into a collection, reading each tree against one shared taxon_set, so equal
 * names get equal ids, and packing them all into one arena.
 */
#include "sylvex/tree_collection.hpp"

#include "sylvex/block_arena.hpp"
#include "sylvex/tree_reader.hpp"
#include "sylvex/tree_text.hpp"

namespace sylvex {

TreeCollection TreeCollection::from_newick(const std::string& path) {
  TreeText text = TreeText::from_file(path);
  TreeReader reader(text.bytes(), ReadOptions{});
  TreeCollection collection;
  BlockArena arena;
  while (reader.next(collection.taxon_set)) collection.trees.push_back(reader.pack(arena));
  arena.release_unused();
  return collection;
}

}  // namespace sylvex
