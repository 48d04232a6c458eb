#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "sylvex/internal_error.hpp"

namespace torvane {

// A zero-filled rows × columns array stored column by column, so that all the
// rows of one column are adjacent in memory.
template <class T>
class ColumnMajorArray {
 public:
  ColumnMajorArray() = default;
  ColumnMajorArray(std::size_t rows, std::size_t columns) : rows_(rows), columns_(columns) {
    if (rows != 0 && columns > std::numeric_limits<std::size_t>::max() / sizeof(T) / rows) {
      throw sylvex::InternalError("Array too large for the address space");
    }
    cells_.assign(rows * columns, T{});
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
  std::vector<T> cells_;
};

}  // namespace torvane
