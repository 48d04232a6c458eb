#include "lca/indexed_load.hpp"

#include <utility>
#include <vector>

namespace torvane {

TreeCollectionWithLCA load_indexed_collection(sylvex::ByteSource& text, const sylvex::ReadOptions& options,
                                              const StopCheck& stop, sylvex::TaxonSet known_taxa) {
  sylvex::TreeReader reader(text, options, stop);
  bool ended = false;
  return load_indexed_block(reader, BlockLimits{}, stop, std::move(known_taxa), ended);
}

TreeCollectionWithLCA load_indexed_block(sylvex::TreeReader& reader, const BlockLimits& limits, const StopCheck& stop,
                                         sylvex::TaxonSet known_taxa, bool& ended) {
  TreeCollectionWithLCA indexed;
  sylvex::TreeCollection& collection = indexed.tree_collection;
  collection.taxon_set = std::move(known_taxa);
  sylvex::BlockArena arena;
  CollectionIndexer indexer;
  sylvex::StopBetweenTrees stops(stop, reader.bytes_read());
  std::size_t nodes = 0;
  ended = true;
  while (reader.next(collection.taxon_set)) {
    collection.trees.push_back(reader.pack(arena));
    indexer.add(collection.trees.back(), arena);
    nodes += collection.trees.back().node_count();
    stops.after_tree(reader.bytes_read());
    if (collection.trees.size() >= limits.trees || nodes >= limits.nodes) {
      ended = false;
      break;
    }
  }
  indexed.lcas = indexer.finish(collection.taxon_set.len(), arena);
  arena.release_unused();
  indexed.extras.resize(collection.trees.size());
  return indexed;
}

}  // namespace torvane
