#include "lca/indexed_load.hpp"

#include <utility>
#include <vector>

#include "sylvex/load_failure.hpp"

namespace torvane {
namespace {

// About a millisecond of reading between two questions to `stop`.
constexpr std::uint64_t bytes_between_checks = 256 * 1024;

// Room for the visits of a small file from the start: doubling from a few
// entries would leave a trail of freed buffers resident in the heap, while
// a buffer this large comes from (and goes back to) the system whole.
constexpr std::size_t initial_visits = 64 * 1024;

}  // namespace

TreeCollectionWithLCA load_indexed_collection(sylvex::ByteSource& text, const sylvex::ReadOptions& options,
                                              const StopCheck& stop, sylvex::TaxonSet known_taxa) {
  sylvex::TreeReader reader(text, options, stop);
  bool ended = false;
  return load_indexed_block(reader, BlockLimits{}, stop, std::move(known_taxa), ended);
}

TreeCollectionWithLCA load_indexed_block(sylvex::TreeReader& reader, const BlockLimits& limits,
                                         const StopCheck& stop, sylvex::TaxonSet known_taxa, bool& ended) {
  TreeCollectionWithLCA indexed;
  sylvex::TreeCollection& collection = indexed.tree_collection;
  collection.taxon_set = std::move(known_taxa);
  sylvex::BlockArena arena;
  LcaBuilder builder;
  std::vector<TaxonVisit> visits;
  visits.reserve(initial_visits);
  std::vector<std::size_t> visit_ends;
  std::uint64_t next_check = reader.bytes_read() + bytes_between_checks;
  std::size_t nodes = 0;
  ended = true;
  while (reader.next(collection.taxon_set)) {
    collection.trees.push_back(reader.pack(arena));
    indexed.lcas.push_back(builder.build(collection.trees.back(), arena, visits));
    visit_ends.push_back(visits.size());
    nodes += collection.trees.back().node_count();
    if (stop.should_stop != nullptr && reader.bytes_read() >= next_check) {
      next_check = reader.bytes_read() + bytes_between_checks;
      if (stop.should_stop(stop.context)) sylvex::throw_cancelled();
    }
    if (collection.trees.size() >= limits.trees || nodes >= limits.nodes) {
      ended = false;
      break;
    }
  }
  attach_taxon_positions(indexed.lcas, visits, visit_ends, collection.taxon_set.len(), arena);
  arena.release_unused();
  indexed.extras.resize(collection.trees.size());
  return indexed;
}

}  // namespace torvane
