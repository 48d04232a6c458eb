#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

#include "lca/tree_collection_with_lca.hpp"
#include "sylvex/byte_source.hpp"
#include "sylvex/tree_reader.hpp"

namespace torvane {

// Asked now and then during a load whether to stop: between trees, while a
// long line is read, and (given to TreeText::from_file) while a FIFO waits.
using StopCheck = sylvex::StopCheck;

// Reads a tree text and indexes each tree as soon as it is parsed, while
// its arrays are still in the cache. Trees and indexes go into one arena
// (one allocation per block of many trees), the taxon lookups at the end
// when the taxon count is known. Names already in `known_taxa` keep their
// ids; the text's other names follow in order of first appearance. A
// failure is the reader's LoadFailure, or one of problem `cancelled` when
// `stop` asked for it; either way nothing partial survives.
TreeCollectionWithLCA load_indexed_collection(sylvex::ByteSource& text, const sylvex::ReadOptions& options,
                                              const StopCheck& stop = {}, sylvex::TaxonSet known_taxa = {});

// Where one block of a streamed load ends: after `trees` trees, or after
// the tree that brings its nodes to `nodes`, whichever comes first.
struct BlockLimits {
  std::size_t trees = std::numeric_limits<std::size_t>::max();
  std::size_t nodes = std::numeric_limits<std::size_t>::max();
};

// The next trees of `reader`, up to `limits`, indexed as
// load_indexed_collection indexes a whole text, with the same failures;
// the trees themselves are stored only when `keep_trees` asks (a block
// counted over and dropped needs only its indexes). `ended` tells whether
// the text has no trees left. The reader keeps its place (and its line
// numbers) from one block to the next.
TreeCollectionWithLCA load_indexed_block(sylvex::TreeReader& reader, const BlockLimits& limits, const StopCheck& stop,
                                         sylvex::TaxonSet known_taxa, bool keep_trees, bool& ended);

}  // namespace torvane
