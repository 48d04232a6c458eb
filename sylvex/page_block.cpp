#include "sylvex/page_block.hpp"

#include <cstdint>
#include <cstdlib>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace sylvex {
namespace {

constexpr std::size_t huge_page = 2 * 1024 * 1024;

}  // namespace

PageBlock::PageBlock(std::size_t bytes, Fill fill) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (bytes >= huge_page) {
    const std::size_t rounded = (bytes + huge_page - 1) & ~(huge_page - 1);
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
  const std::size_t asked = bytes == 0 ? 1 : bytes;
  data_ = static_cast<std::byte*>(fill == Fill::zeroed ? std::calloc(asked, 1) : std::malloc(asked));
  if (data_ == nullptr) throw std::bad_alloc();
}

PageBlock::~PageBlock() {
  if (data_ == nullptr) return;
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (mapped_ != 0) {
    ::munmap(data_, mapped_);
    return;
  }
#endif
  std::free(data_);
}

}  // namespace sylvex
