#pragma once

#include <cstddef>

#include "sylvex/internal_error.hpp"

namespace torvane {

// A rows × columns array stored column by column, so that all the rows of one
// column are adjacent in memory. A view: the cells live in a block of the
// index that holds the array.
template <class T>
class ColumnMajorArray {
 public:
  ColumnMajorArray() = default;
  ColumnMajorArray(T* cells, std::size_t rows, std::size_t columns) noexcept
      : cells_(cells), rows_(rows), columns_(columns) {}

  std::size_t rows() const noexcept { return rows_; }
  std::size_t columns() const noexcept { return columns_; }

  T at(std::size_t row, std::size_t column) const {
    sylvex::check_index(row, rows_);
    sylvex::check_index(column, columns_);
    return cells_[column * rows_ + row];
  }

  // For callers that have already bounded row and column.
  T unchecked(std::size_t row, std::size_t column) const noexcept { return cells_[column * rows_ + row]; }
  T* column_data(std::size_t column) noexcept { return cells_ + column * rows_; }
  const T* column_data(std::size_t column) const noexcept { return cells_ + column * rows_; }

 private:
  T* cells_ = nullptr;
  std::size_t rows_ = 0;
  std::size_t columns_ = 0;
};

}  // namespace torvane
