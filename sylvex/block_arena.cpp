#include "sylvex/block_arena.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>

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
// for 2 MiB pages instead, which the kernel gives one fault each. They are
// mappings of their own: the advice stays with the addresses, and on memory
// that malloc hands out again later it would give other objects 2 MiB pages.
constexpr std::size_t huge_page = 2 * 1024 * 1024;

}  // namespace

BlockArena::Block::Block(std::size_t size) : data_(nullptr), mapped_(0) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (size >= huge_page) {
    const std::size_t rounded = (size + huge_page - 1) & ~(huge_page - 1);
    void* const mapping =
        ::mmap(nullptr, rounded + huge_page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) throw std::bad_alloc();
    // Keep the 2 MiB-aligned part, so that its pages can be huge ones.
    const auto start = reinterpret_cast<std::uintptr_t>(mapping);
    const std::uintptr_t aligned = (start + huge_page - 1) & ~std::uintptr_t{huge_page - 1};
    if (aligned != start) ::munmap(mapping, aligned - start);
    if (const std::size_t tail = start + huge_page - aligned; tail != 0) {
      ::munmap(reinterpret_cast<void*>(aligned + rounded), tail);
    }
    ::madvise(reinterpret_cast<void*>(aligned), rounded, MADV_HUGEPAGE);  // only advice: failing it costs speed
    data_ = reinterpret_cast<std::byte*>(aligned);
    mapped_ = rounded;
    return;
  }
#endif
  data_ = static_cast<std::byte*>(std::malloc(size));
  if (data_ == nullptr) throw std::bad_alloc();
}

BlockArena::Block::Block(Block&& other) noexcept : data_(std::exchange(other.data_, nullptr)), mapped_(other.mapped_) {}

BlockArena::Block::~Block() {
  if (data_ == nullptr) return;
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (mapped_ != 0) {
    ::munmap(data_, mapped_);
    return;
  }
#endif
  std::free(data_);
}

BlockArena::BlockArena(std::size_t first_block_bytes)
    : blocks_(std::make_shared<Blocks>()), shared_(blocks_), next_block_bytes_(first_block_bytes) {}

std::byte* BlockArena::allocate(std::size_t bytes) {
  if (static_cast<std::size_t>(end_ - next_) < bytes) {
    release_unused();  // of the block left behind
    const std::size_t size = std::max(bytes, next_block_bytes_);
    // Uninitialised: the caller writes every byte it asked for.
    blocks_->list.emplace_back(size);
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
