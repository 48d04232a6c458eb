#pragma once

#include <Python.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "exposure/shared/py_ref.hpp"
#include "sylvex/page_block.hpp"

namespace torvane::exposure {

// A zero-filled block of rows × columns cells allocated by the module, which
// becomes the memory of a numpy array without a copy: the array views it
// through the block's __array_interface__ and keeps the block alive as its
// base.
// The numpy type string of a cell type in this machine's byte order.
template <class Cell>
constexpr const char* type_code() {
  constexpr bool little = std::endian::native == std::endian::little;
  if constexpr (std::is_same_v<Cell, std::int64_t>) return little ? "<i8" : ">i8";
  if constexpr (std::is_same_v<Cell, std::int32_t>) return little ? "<i4" : ">i4";
  if constexpr (std::is_same_v<Cell, double>) return little ? "<f8" : ">f8";
}

template <class Cell>
class NativeRows {
 public:
  // Throws std::bad_alloc, MemoryError at the boundary, when the block
  // cannot be had.
  NativeRows(std::size_t rows, std::size_t columns);

  Cell* data() noexcept { return reinterpret_cast<Cell*>(cells_.data()); }
  std::size_t rows() const noexcept { return rows_; }
  std::size_t columns() const noexcept { return columns_; }
  std::size_t size() const noexcept { return rows_ * columns_; }

  // A new numpy array over the block, which owns it from then on; this
  // object is empty afterwards.
  PyRef release_as_array(PyObject* numpy);

 private:
  sylvex::PageBlock cells_;
  std::size_t rows_;
  std::size_t columns_;
};

extern template class NativeRows<std::int64_t>;
extern template class NativeRows<std::int32_t>;
extern template class NativeRows<double>;

// numpy, imported on first use; raises ImportError naming `method` when it
// is not installed.
PyRef import_numpy(const char* method);

}  // namespace torvane::exposure
