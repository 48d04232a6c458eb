#pragma once

#include <cstddef>
#include <utility>

namespace sylvex {

// One piece of memory that this object owns. Large pieces are mappings of
// their own, 2 MiB-aligned and advised to use huge pages: fresh memory costs
// a page fault per 4 KiB page the first time it is written, as much as
// writing an index or a table itself, and a 2 MiB page costs one fault. They
// are never malloc's, whose memory handed out again later would give other
// objects the advice too. Small pieces come from malloc (calloc when zeroed).
class PageBlock {
 public:
  enum class Fill { uninitialised, zeroed };

  PageBlock() noexcept = default;
  // Throws std::bad_alloc when the memory cannot be had. A mapping is zeroed
  // whatever the fill.
  PageBlock(std::size_t bytes, Fill fill);
  ~PageBlock();
  PageBlock(PageBlock&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), mapped_(std::exchange(other.mapped_, 0)) {}
  PageBlock& operator=(PageBlock&& other) noexcept {
    PageBlock taken(std::move(other));
    std::swap(data_, taken.data_);
    std::swap(mapped_, taken.mapped_);
    return *this;
  }
  PageBlock(const PageBlock&) = delete;
  PageBlock& operator=(const PageBlock&) = delete;

  std::byte* data() const noexcept { return data_; }

 private:
  std::byte* data_ = nullptr;
  std::size_t mapped_ = 0;  // bytes of the mapping; 0 for malloc's memory
};

}  // namespace sylvex
