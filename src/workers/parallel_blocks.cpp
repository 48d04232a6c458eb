#include "workers/parallel_blocks.hpp"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace torvane {

unsigned usable_core_count() noexcept {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    const int count = CPU_COUNT(&allowed);
    if (count > 0) return static_cast<unsigned>(count);
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

unsigned worker_count(unsigned threads) noexcept { return std::clamp(threads, 1u, usable_core_count()); }

Outcome run_blocks(std::size_t block_count, const WorkControl& control,
                   const std::function<void(std::size_t block, unsigned worker)>& work) {
  std::atomic<std::size_t> next_block{0};
  std::atomic<bool> stop{false};
  std::mutex failure_lock;
  std::exception_ptr failure;
  bool stopped = false;

  const auto run_worker = [&](unsigned worker) {
    try {
      while (!stop.load(std::memory_order_relaxed)) {
        const std::size_t block = next_block.fetch_add(1, std::memory_order_relaxed);
        if (block >= block_count) return;
        work(block, worker);
        if (worker == 0 && control.stop.requested()) {
          stopped = true;
          stop.store(true, std::memory_order_relaxed);
        }
      }
    } catch (...) {
      const std::lock_guard<std::mutex> hold(failure_lock);
      if (!failure) failure = std::current_exception();
      stop.store(true, std::memory_order_relaxed);
    }
  };

  const auto threads = static_cast<unsigned>(
      std::min<std::size_t>(worker_count(control.threads), std::max<std::size_t>(block_count, 1)));
  std::vector<std::thread> helpers;
  helpers.reserve(threads - 1);
  try {
    for (unsigned worker = 1; worker < threads; ++worker) helpers.emplace_back(run_worker, worker);
  } catch (...) {
    // Fewer threads than asked: the ones started and this one do the work.
  }
  run_worker(0);
  for (std::thread& helper : helpers) helper.join();
  if (failure) std::rethrow_exception(failure);
  return stopped ? Outcome::stopped : Outcome::completed;
}

}  // namespace torvane
