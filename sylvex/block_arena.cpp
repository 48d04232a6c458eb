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

// Fresh memory costs a page fault per 4 KiB page the first time it is
// written, which is as much as writing the index itself; large blocks ask
// for 2 MiB pages instead, which the kernel gives one fault each.
constexpr std::size_t huge_page = 2 * 1024 * 1024;

std::byte* allocate_block(std::size_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (size >= huge_page) {
    const std::size_t rounded = (size + huge_page - 1) & ~(huge_page - 1);
    void* block = std::aligned_alloc(huge_page, rounded);
    if (block == nullptr) throw std::bad_alloc();
    ::madvise(block, rounded, MADV_HUGEPAGE);  // only advice: failing it costs speed, nothing else
    return static_cast<std::byte*>(block);
  }
#endif
  void* block = std::malloc(size);
  if (block == nullptr) throw std::bad_alloc();
  return static_cast<std::byte*>(block);
}

}  // namespace

BlockArena::BlockArena(std::size_t first_block_bytes)
    : blocks_(std::make_shared<Blocks>()), shared_(blocks_), next_block_bytes_(first_block_bytes) {}

std::byte* BlockArena::allocate(std::size_t bytes) {
  if (static_cast<std::size_t>(end_ - next_) < bytes) {
    release_unused();  // of the block left behind
    const std::size_t size = std::max(bytes, next_block_bytes_);
    blocks_->list.reserve(blocks_->list.size() + 1);
    // Uninitialised: the caller writes every byte it asked for.
    blocks_->list.emplace_back(allocate_block(size));
    next_ = blocks_->list.back().get();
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
