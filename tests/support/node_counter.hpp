#pragma once

#include <cstddef>
#include <cstdint>

#include "sylvex/internal_error.hpp"

namespace torvane {

// Counts occurrences of node ids. It never holds more than a handful of
// keys, so a flat list with linear search beats any hashing.
template <std::size_t Capacity>
class NodeCounter {
 public:
  void clear() noexcept {
    size_ = 0;
    repeated_ = false;
  }

  void increment(std::uint32_t node) {
    for (std::size_t i = 0; i < size_; ++i) {
      if (nodes_[i] == node) {
        ++counts_[i];
        repeated_ = true;
        return;
      }
    }
    sylvex::check_index(size_, Capacity);
    nodes_[size_] = node;
    counts_[size_] = 1;
    ++size_;
  }

  // Whether any node has been counted twice or more.
  bool has_repeat() const noexcept { return repeated_; }

 private:
  // Left uninitialised: only the first size_ entries are ever read.
  std::uint32_t nodes_[Capacity];
  std::uint8_t counts_[Capacity];
  std::size_t size_ = 0;
  bool repeated_ = false;
};

}  // namespace torvane
