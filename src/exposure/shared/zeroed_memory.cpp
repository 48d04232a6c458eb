#include "exposure/shared/zeroed_memory.hpp"

#include <sys/mman.h>

#include <cstdlib>

namespace torvane::exposure {
namespace {

// Blocks this large are mapped; below it calloc's own pages do as well.
constexpr std::size_t mapped_bytes = std::size_t{4} << 20;

}  // namespace

ZeroedMemory::ZeroedMemory(std::size_t bytes) noexcept : bytes_(bytes) {
  if (bytes < mapped_bytes) {
    data_ = std::calloc(bytes == 0 ? 1 : bytes, 1);
    return;
  }
  void* mapped = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return;
#ifdef MADV_HUGEPAGE
  ::madvise(mapped, bytes, MADV_HUGEPAGE);  // a hint; without it the pages are only smaller
#endif
  data_ = mapped;
  mapped_ = true;
}

ZeroedMemory::~ZeroedMemory() {
  if (data_ == nullptr) return;
  if (mapped_) {
    ::munmap(data_, bytes_);
  } else {
    std::free(data_);
  }
}

}  // namespace torvane::exposure
