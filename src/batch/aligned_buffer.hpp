#pragma once

#include <cstddef>
#include <limits>
#include <memory>
#include <new>

#include "sylvex/internal_error.hpp"

namespace torvane {

// A fixed-size array of trivially copyable cells on 64-byte boundaries, so
// that a row starting at a multiple of 64 bytes fills whole cache lines and
// whole vector registers. The cells start unset.
template <class T>
class AlignedBuffer {
 public:
  static constexpr std::size_t alignment = 64;

  AlignedBuffer() = default;
  explicit AlignedBuffer(std::size_t count) : size_(count) {
    if (count > std::numeric_limits<std::size_t>::max() / sizeof(T) - alignment) {
      throw std::bad_alloc();
    }
    // Whole lines, so a vector load at the last row never leaves the block.
    const std::size_t bytes = (count * sizeof(T) + alignment - 1) / alignment * alignment;
    cells_.reset(static_cast<T*>(::operator new (bytes == 0 ? alignment : bytes, std::align_val_t{alignment})));
  }

  T* data() noexcept { return cells_.get(); }
  const T* data() const noexcept { return cells_.get(); }
  std::size_t size() const noexcept { return size_; }

 private:
  struct Release {
    void operator()(T* cells) const noexcept { ::operator delete (cells, std::align_val_t{alignment}); }
  };
  std::unique_ptr<T[], Release> cells_;
  std::size_t size_ = 0;
};

}  // namespace torvane
