/*
 * Parses, indexes and optionally stores trees in a single pass, one tree at a time. The reader
 * adds new names to the block's taxon set as it goes, so the indexer can finish only after the
 * loop. Loading a whole text is the same pass with no limits set.
 */
#include "lca/indexed_load.hpp"

#include <utility>
#include <vector>

namespace torvane {

TreeCollectionWithLCA load_indexed_collection(sylvex::ByteSource& text, const sylvex::ReadOptions& options,
                                              const StopCheck& stop, sylvex::TaxonSet known_taxa) {
  sylvex::TreeReader reader(text, options, stop);
  bool ended = false;
  return load_indexed_block(reader, BlockLimits{}, stop, std::move(known_taxa), true, ended);
}

TreeCollectionWithLCA load_indexed_block(sylvex::TreeReader& reader, const BlockLimits& limits, const StopCheck& stop,
                                         sylvex::TaxonSet known_taxa, bool keep_trees, bool& ended) {
  TreeCollectionWithLCA indexed;
  indexed.taxa = std::move(known_taxa);
  sylvex::BlockArena arena;
  CollectionIndexer indexer;
  sylvex::TreeStorer storer;
  // Starts from the reader's current count, since earlier blocks may already have consumed bytes.
  sylvex::StopBetweenTrees stops(stop, reader.bytes_read());
  std::size_t trees = 0;
  std::size_t nodes = 0;
  ended = true;
  while (reader.next(indexed.taxa)) {
    // Indexed and stored from the parser's own arrays, never copied whole.
    const sylvex::Tree tree = reader.current_tree();
    indexer.add(tree, arena);
    if (keep_trees) storer.add(tree, arena, indexed.stored_trees, reader.current_preorder_links());
    nodes += tree.node_count();
    ++trees;
    stops.after_tree(reader.bytes_read());
    // Tested after the tree is added, so a block may overshoot: with a limit of 100 nodes, two
    // 60-node trees end it at 120.
    if (trees >= limits.trees || nodes >= limits.nodes) {
      ended = false;
      break;
    }
  }
  indexed.lcas = indexer.finish(indexed.taxa.len(), arena);
  arena.release_unused();
  indexed.stored_trees.trees.shrink_to_fit();
  // Sized by the loop's count because stored_trees gains nothing when keep_trees is false.
  indexed.extras.resize(trees);
  return indexed;
}

}  // namespace torvane
