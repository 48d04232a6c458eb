#include "lca/indexed_load.hpp"

#include <utility>
#include <vector>

#include "sylvex/load_failure.hpp"

namespace torvane {
namespace {

// About a millisecond of reading between two questions to `stop`.
constexpr std::uint64_t bytes_between_checks = 256 * 1024;

}  // namespace

TreeCollectionWithLCA load_indexed_collection(sylvex::ByteSource& text, const sylvex::ReadOptions& options,
                                              const StopCheck& stop, sylvex::TaxonSet known_taxa) {
  sylvex::TreeReader reader(text, options);
  TreeCollectionWithLCA indexed;
  sylvex::TreeCollection& collection = indexed.tree_collection;
  collection.taxon_set = std::move(known_taxa);
  sylvex::BlockArena arena;
  CollectionIndexer indexer;
  std::uint64_t next_check = bytes_between_checks;
  while (reader.next(collection.taxon_set)) {
    collection.trees.push_back(reader.pack(arena));
    indexer.add(collection.trees.back(), arena);
    if (stop.should_stop != nullptr && reader.bytes_read() >= next_check) {
      next_check = reader.bytes_read() + bytes_between_checks;
      if (stop.should_stop(stop.context)) {
        throw sylvex::LoadFailure(sylvex::LoadProblem::cancelled, "Load cancelled", "the load was cancelled");
      }
    }
  }
  indexed.lcas = indexer.finish(collection.taxon_set.len(), arena);
  arena.release_unused();
  indexed.extras.resize(collection.trees.size());
  return indexed;
}

}  // namespace torvane
