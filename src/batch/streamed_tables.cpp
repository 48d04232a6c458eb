#include "batch/streamed_tables.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <string>

#include "sylvex/load_failure.hpp"

namespace torvane {
namespace {

// The next block, read and indexed on a thread of its own while the
// calling thread counts the one before: reading and indexing take about as
// long as counting, so the two overlap. The reading thread never calls the
// caller's stop check (which may need a lock only the calling thread may
// take); the calling thread asks it while it waits and sets `cancel_`.
// A stop check that reads `flag`, from whichever thread asks.
StopCheck cancelled(std::atomic<bool>& flag) {
  return {[](void* context) { return static_cast<std::atomic<bool>*>(context)->load(std::memory_order_relaxed); },
          &flag};
}

class BlockReadAhead {
 public:
  struct Block {
    TreeCollectionWithLCA trees;
    bool ended = false;
  };

  // `cancel` is the flag the reader's own stop check reads too, so that a
  // read waiting on a FIFO ends when the block is no longer wanted.
  BlockReadAhead(sylvex::TreeReader& reader, const sylvex::TaxonSet& names, const BlockLimits& limits,
                 std::atomic<bool>& cancel)
      : reader_(reader), names_(names), limits_(limits), cancel_(cancel) {}
  BlockReadAhead(const BlockReadAhead&) = delete;
  BlockReadAhead& operator=(const BlockReadAhead&) = delete;
  // On every way out, a read still going stops at its next check.
  ~BlockReadAhead() {
    cancel_.store(true, std::memory_order_relaxed);
    if (pending_.valid()) pending_.wait();
  }

  void start() {
    pending_ = std::async(std::launch::async, [this] {
      Block block;
      block.trees = load_indexed_block(reader_, limits_, cancelled(cancel_), names_, false, block.ended);
      return block;
    });
  }

  // The block start() began, with its failure rethrown; asks `stop` once,
  // then every 20 ms while it waits, and fails as a cancelled load when told
  // to stop.
  Block take(const StopCheck& stop) {
    const auto told_to_stop = [&stop] { return stop.requested(); };
    for (bool ready = false; !ready;
         ready = pending_.wait_for(std::chrono::milliseconds(20)) == std::future_status::ready) {
      if (told_to_stop()) {
        cancel_.store(true, std::memory_order_relaxed);
        pending_.wait();
        throw sylvex::LoadFailure(sylvex::LoadProblem::cancelled, "Load cancelled", "the load was cancelled");
      }
    }
    return pending_.get();
  }

 private:
  sylvex::TreeReader& reader_;
  const sylvex::TaxonSet& names_;
  BlockLimits limits_;
  std::atomic<bool>& cancel_;
  std::future<Block> pending_;
};

template <std::size_t K>
Outcome stream_table(sylvex::ByteSource& text, const sylvex::ReadOptions& read, const sylvex::TaxonSet& names,
                     std::span<const std::uint32_t> taxa, std::uint64_t first_rank, std::span<std::int32_t> members,
                     std::span<std::int64_t> out, const BatchOptions& options, const BlockLimits& block,
                     const StopCheck& stop) {
  std::atomic<bool> cancel{false};
  sylvex::TreeReader reader(text, read, cancelled(cancel));
  BlockReadAhead ahead(reader, names, block, cancel);
  ahead.start();
  // The table functions add their counts to `out`, so the blocks' counts
  // sum there without a second table.
  for (bool first = true;; first = false) {
    const BlockReadAhead::Block current = ahead.take(stop);
    if (current.trees.taxon_set().len() > names.len()) {
      const std::string& name = current.trees.taxon_set().taxon_names[names.len()];
      throw sylvex::LoadFailure(sylvex::LoadProblem::bad_tree, "Unknown taxon " + name,
                                "the trees name a taxon, '" + name + "', that the names given lack");
    }
    if (!current.ended) ahead.start();
    // Every text, even one of no trees, has its rows' members written.
    if (current.trees.tree_count() == 0 && !first) break;
    if (options.control.stop.requested()) return Outcome::stopped;
    const Outcome outcome = K == 4 ? quartet_table(current.trees, taxa, first_rank, members, out, options)
                                   : quintet_table(current.trees, taxa, first_rank, members, out, options);
    if (outcome == Outcome::stopped) return outcome;
    if (current.ended) break;
  }
  return Outcome::completed;
}

}  // namespace

TextNames read_text_names(sylvex::ByteSource& text, const sylvex::ReadOptions& options, const StopCheck& stop) {
  sylvex::TreeReader reader(text, options, stop);
  TextNames names;
  sylvex::StopBetweenTrees stops(stop);
  while (reader.next(names.taxa)) {
    ++names.trees;
    stops.after_tree(reader.bytes_read());
  }
  return names;
}

Outcome stream_quartet_table(sylvex::ByteSource& text, const sylvex::ReadOptions& read, const sylvex::TaxonSet& names,
                             std::span<const std::uint32_t> taxa, std::uint64_t first_rank,
                             std::span<std::int32_t> members, std::span<std::int64_t> out, const BatchOptions& options,
                             const BlockLimits& block, const StopCheck& stop) {
  return stream_table<4>(text, read, names, taxa, first_rank, members, out, options, block, stop);
}

Outcome stream_quintet_table(sylvex::ByteSource& text, const sylvex::ReadOptions& read, const sylvex::TaxonSet& names,
                             std::span<const std::uint32_t> taxa, std::uint64_t first_rank,
                             std::span<std::int32_t> members, std::span<std::int64_t> out, const BatchOptions& options,
                             const BlockLimits& block, const StopCheck& stop) {
  return stream_table<5>(text, read, names, taxa, first_rank, members, out, options, block, stop);
}

}  // namespace torvane
