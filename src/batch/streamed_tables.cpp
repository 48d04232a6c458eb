#include "batch/streamed_tables.hpp"

#include <string>

#include "sylvex/load_failure.hpp"

namespace torvane {
namespace {

constexpr std::uint64_t bytes_between_checks = 256 * 1024;

template <std::size_t K>
Outcome stream_table(sylvex::ByteSource& text, const sylvex::ReadOptions& read, const sylvex::TaxonSet& names,
                     std::span<const std::uint32_t> taxa, std::uint64_t first_rank, std::span<std::int32_t> members,
                     std::span<std::int64_t> out, const BatchOptions& options, const BlockLimits& block,
                     const StopCheck& stop) {
  sylvex::TreeReader reader(text, read);
  // The table functions add their counts to `out`, so the blocks' counts
  // sum there without a second table.
  bool ended = false;
  bool first = true;
  while (!ended) {
    const TreeCollectionWithLCA trees = load_indexed_block(reader, block, stop, names, ended);
    if (trees.taxon_set().len() > names.len()) {
      const std::string& name = trees.taxon_set().taxon_names[names.len()];
      throw sylvex::LoadFailure(sylvex::LoadProblem::bad_tree, "Unknown taxon " + name,
                                "the trees name a taxon, '" + name + "', that the names given lack");
    }
    // Every block, even an empty one, writes the members: a text of no
    // trees still has its rows.
    if (trees.tree_count() == 0 && !first) break;
    first = false;
    const Outcome outcome = K == 4 ? quartet_table(trees, taxa, first_rank, members, out, options)
                                   : quintet_table(trees, taxa, first_rank, members, out, options);
    if (outcome == Outcome::stopped) return outcome;
  }
  return Outcome::completed;
}

}  // namespace

TextNames read_text_names(sylvex::ByteSource& text, const sylvex::ReadOptions& options, const StopCheck& stop) {
  sylvex::TreeReader reader(text, options);
  TextNames names;
  std::uint64_t next_check = bytes_between_checks;
  while (reader.next(names.taxa)) {
    ++names.trees;
    if (stop.should_stop != nullptr && reader.bytes_read() >= next_check) {
      next_check = reader.bytes_read() + bytes_between_checks;
      if (stop.should_stop(stop.context)) {
        throw sylvex::LoadFailure(sylvex::LoadProblem::cancelled, "Load cancelled", "the load was cancelled");
      }
    }
  }
  return names;
}

Outcome stream_quartet_table(sylvex::ByteSource& text, const sylvex::ReadOptions& read, const sylvex::TaxonSet& names,
                             std::span<const std::uint32_t> taxa, std::uint64_t first_rank,
                             std::span<std::int32_t> members, std::span<std::int64_t> out,
                             const BatchOptions& options, const BlockLimits& block, const StopCheck& stop) {
  return stream_table<4>(text, read, names, taxa, first_rank, members, out, options, block, stop);
}

Outcome stream_quintet_table(sylvex::ByteSource& text, const sylvex::ReadOptions& read, const sylvex::TaxonSet& names,
                             std::span<const std::uint32_t> taxa, std::uint64_t first_rank,
                             std::span<std::int32_t> members, std::span<std::int64_t> out,
                             const BatchOptions& options, const BlockLimits& block, const StopCheck& stop) {
  return stream_table<5>(text, read, names, taxa, first_rank, members, out, options, block, stop);
}

}  // namespace torvane
