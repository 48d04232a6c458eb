#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "batch/batch_tallies.hpp"
#include "lca/indexed_load.hpp"
#include "sylvex/byte_source.hpp"
#include "sylvex/taxon_set.hpp"
#include "sylvex/tree_reader.hpp"

namespace torvane {

// The names of a tree text in order of first appearance (the ids a load of
// the whole text gives them) and its number of trees, from a reading pass
// that indexes nothing and keeps no tree. Fails as the loader does.
struct TextNames {
  sylvex::TaxonSet taxa;
  std::uint64_t trees = 0;
};
TextNames read_text_names(sylvex::ByteSource& text, const sylvex::ReadOptions& options, const StopCheck& stop);

// Trees per streamed block: a block ends at whichever limit it reaches first.
// A quarter of a million nodes keep a block (trees and index, about 130
// bytes a node) near 35 MB, two of them in memory at once (one counted, the
// next read), while a block still holds enough trees to keep the table
// engine busy.
inline constexpr BlockLimits default_stream_block{std::size_t{1} << 16, std::size_t{1} << 18};

// quartet_table (quintet_table) of the trees of `text`, read, indexed and
// counted one block at a time, the next block read on a second thread while
// one is counted, each dropped once counted, so that memory holds the output
// and two blocks whatever the number of trees. `names` holds every name of the text (read_text_names's); its ids
// are the ids of `taxa` and of `members`, and each block is loaded with
// them, so a block's table is the whole text's table over its trees. The
// counts of the blocks add up in `out` (zero on entry). Fails as the loader
// does, or with a LoadFailure of problem bad_tree when the text holds a name
// `names` lacks; returns Outcome::stopped when options.control.stop
// asked to stop (a stop asked during reading is the loader's cancelled).
Outcome stream_quartet_table(sylvex::ByteSource& text, const sylvex::ReadOptions& read, const sylvex::TaxonSet& names,
                             std::span<const std::uint32_t> taxa, std::uint64_t first_rank,
                             std::span<std::int32_t> members, std::span<std::int64_t> out, const BatchOptions& options,
                             const BlockLimits& block, const StopCheck& stop);
Outcome stream_quintet_table(sylvex::ByteSource& text, const sylvex::ReadOptions& read, const sylvex::TaxonSet& names,
                             std::span<const std::uint32_t> taxa, std::uint64_t first_rank,
                             std::span<std::int32_t> members, std::span<std::int64_t> out, const BatchOptions& options,
                             const BlockLimits& block, const StopCheck& stop);

}  // namespace torvane
