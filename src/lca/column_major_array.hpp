#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "sylvex/internal_error.hpp"

namespace torvane {

// An allocator whose element construction without arguments leaves a
// trivially constructible element unset, so resize() need not write memory
// that is about to be written anyway.
template <class T>
struct DefaultInitAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = DefaultInitAllocator<U>;
  };
  DefaultInitAllocator() = default;
  template <class U>
  DefaultInitAllocator(const DefaultInitAllocator<U>&) noexcept {}

  template <class U>
  void construct(U* where) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(where)) U;
  }
  template <class U, class... Args>
  void construct(U* where, Args&&... args) {
    ::new (static_cast<void*>(where)) U(std::forward<Args>(args)...);
  }
};

// Asks the constructor to leave the cells unset; the caller writes every one.
struct UnsetCells {};

// A rows × columns array stored column by column, so that all the rows of one
// column are adjacent in memory.
template <class T>
class ColumnMajorArray {
 public:
  ColumnMajorArray() = default;
  // The cells start unset, for a builder that writes every one: on a large
  // table a zero fill costs as much as the build.
  ColumnMajorArray(std::size_t rows, std::size_t columns, UnsetCells) : rows_(rows), columns_(columns) {
    if (rows != 0 && columns > std::numeric_limits<std::size_t>::max() / sizeof(T) / rows) {
      throw sylvex::InternalError("Array too large for the address space");
    }
    cells_.resize(rows * columns);
  }

  std::size_t rows() const noexcept { return rows_; }
  std::size_t columns() const noexcept { return columns_; }

  T at(std::size_t row, std::size_t column) const {
    sylvex::check_index(row, rows_);
    sylvex::check_index(column, columns_);
    return cells_[column * rows_ + row];
  }

  // For callers that have already bounded row and column.
  T unchecked(std::size_t row, std::size_t column) const noexcept { return cells_[column * rows_ + row]; }
  T* column_data(std::size_t column) noexcept { return cells_.data() + column * rows_; }

 private:
  std::size_t rows_ = 0;
  std::size_t columns_ = 0;
  std::vector<T, DefaultInitAllocator<T>> cells_;
};

}  // namespace torvane
