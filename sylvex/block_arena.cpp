#include "sylvex/block_arena.hpp"

#include <algorithm>
#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace sylvex {
namespace {

// Past this a block no longer saves allocations worth having.
constexpr std::size_t largest_regular_block = 8 * 1024 * 1024;

}  // namespace

BlockArena::BlockArena(std::size_t first_block_bytes)
    : blocks_(std::make_shared<Blocks>()), shared_(blocks_), next_block_bytes_(first_block_bytes) {}

std::byte* BlockArena::allocate(std::size_t bytes) {
  if (static_cast<std::size_t>(end_ - next_) < bytes) {
    release_unused();  // of the block left behind
    const std::size_t size = std::max(bytes, next_block_bytes_);
    // Uninitialised: the caller writes every byte it asked for.
    blocks_->list.emplace_back(size, PageBlock::Fill::uninitialised);
    next_ = blocks_->list.back().data();
    end_ = next_ + size;
    next_block_bytes_ = std::min(std::max(2 * next_block_bytes_, std::size_t{4096}), largest_regular_block);
  }
  std::byte* storage = next_;
  next_ += bytes;
  return storage;
}

void BlockArena::release_unused() noexcept {
#if defined(__linux__) && defined(MADV_DONTNEED)
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto first = (reinterpret_cast<std::uintptr_t>(next_) + page - 1) & ~(page - 1);
  const auto last = reinterpret_cast<std::uintptr_t>(end_) & ~(page - 1);
  if (next_ != nullptr && first < last) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
#endif
}

}  // namespace sylvex
