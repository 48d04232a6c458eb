#pragma once

#include <cstdint>

#include "lca/tree_collection_with_lca.hpp"
#include "sylvex/byte_source.hpp"
#include "sylvex/tree_reader.hpp"

namespace torvane {

// Asked now and then during a load whether to stop: a plain callback, so
// that the caller decides what stopping means (a signal, a deadline).
struct StopCheck {
  bool (*should_stop)(void* context) = nullptr;
  void* context = nullptr;
};

// Reads a tree text and indexes each tree as soon as it is parsed, while
// its arrays are still in the cache. Trees and indexes go into one arena
// (one allocation per block of many trees), the taxon lookups at the end
// when the taxon count is known. Names already in `known_taxa` keep their
// ids; the text's other names follow in order of first appearance. A
// failure is the reader's LoadFailure, or one of problem `cancelled` when
// `stop` asked for it; either way nothing partial survives.
TreeCollectionWithLCA load_indexed_collection(sylvex::ByteSource& text, const sylvex::ReadOptions& options,
                                              const StopCheck& stop = {}, sylvex::TaxonSet known_taxa = {});

}  // namespace torvane
