#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "workers/parallel_blocks.hpp"

namespace {

// Every block runs once, and no worker id reaches the usable cores however
// many threads are asked for.
TEST(RunBlocks, WorkersStayWithinTheUsableCores) {
  const unsigned cores = torvane::usable_core_count();
  for (const unsigned threads : {0u, 1u, 2u, cores, cores + 1, 1000u, 65536u}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    constexpr std::size_t blocks = 4096;
    std::vector<std::atomic<int>> runs(blocks);
    std::mutex lock;
    std::set<unsigned> workers;
    std::set<std::thread::id> os_threads;
    torvane::WorkControl control;
    control.threads = threads;
    const torvane::Outcome outcome = torvane::run_blocks(blocks, control, [&](std::size_t block, unsigned worker) {
      runs[block].fetch_add(1);
      // A little work per block, so that every started thread gets some.
      std::this_thread::sleep_for(std::chrono::microseconds(20));
      const std::lock_guard<std::mutex> hold(lock);
      workers.insert(worker);
      os_threads.insert(std::this_thread::get_id());
    });
    EXPECT_EQ(outcome, torvane::Outcome::completed);
    EXPECT_TRUE(std::all_of(runs.begin(), runs.end(), [](const std::atomic<int>& n) { return n.load() == 1; }));
    const unsigned most = std::clamp(threads, 1u, cores);
    EXPECT_LT(*workers.rbegin(), most);
    EXPECT_LE(os_threads.size(), most);
    EXPECT_EQ(torvane::worker_count(threads), most);
  }
}

}  // namespace
