#pragma once

#include <array>
#include <cstddef>
#include <span>

#include "sylvex/internal_error.hpp"

namespace torvane {

// A vector with fixed inline capacity: no heap storage, so the
// classification path allocates nothing. Overfilling is an internal error.
template <class T, std::size_t Capacity>
class InlineVector {
 public:
  void push_back(const T& value) {
    sylvex::check_index(size_, Capacity);
    items_[size_++] = value;
  }

  const T& operator[](std::size_t i) const {
    sylvex::check_index(i, size_);
    return items_[i];
  }
  std::span<const T> view() const noexcept { return {items_.data(), size_}; }

 private:
  // Left uninitialised: only the first size_ items are ever read.
  std::array<T, Capacity> items_;
  std::size_t size_ = 0;
};

}  // namespace torvane
