#pragma once

#include <cstddef>
#include <functional>

#include "sylvex/stop_check.hpp"

namespace torvane {

// How a long computation runs: on how many threads, and how the calling
// thread learns that it should stop early.
struct WorkControl {
  unsigned threads = 1;
  // Asked on the calling thread after each block; true stops the work. May
  // be empty.
  sylvex::StopCheck stop;
};

enum class Outcome { completed, stopped };

// The processors this process may run on (its CPU affinity), at least 1.
unsigned usable_core_count() noexcept;

// The worker threads a caller's count asks for: 0 means every usable core.
inline unsigned resolved_threads(unsigned threads) noexcept { return threads == 0 ? usable_core_count() : threads; }

// How many workers run_blocks starts for `threads`: at least 1, at most the
// usable cores (more threads than cores would only take turns).
unsigned worker_count(unsigned threads) noexcept;

// Runs work(block, worker) for every block of [0, block_count), each exactly
// once, on min(worker_count(threads), block_count) threads: the calling thread is worker 0
// and the only one that asks control.stop. Blocks are taken in order from a
// shared counter, so a block's result must not depend on which worker ran it.
// Stops early when control.stop says so or a block throws; the first exception
// is rethrown here once every thread has finished.
Outcome run_blocks(std::size_t block_count, const WorkControl& control,
                   const std::function<void(std::size_t block, unsigned worker)>& work);

}  // namespace torvane
