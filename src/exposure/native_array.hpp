#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>

#include "exposure/py_ref.hpp"
#include "exposure/zeroed_memory.hpp"

namespace torvane::exposure {

// A zero-filled block of rows × columns cells allocated by the module, which
// becomes the memory of a numpy array without a copy: the array views it
// through the block's __array_interface__ and keeps the block alive as its
// base.
template <class Cell>
class NativeRows {
 public:
  // Raises MemoryError when the block cannot be had.
  NativeRows(std::size_t rows, std::size_t columns);

  Cell* data() noexcept { return static_cast<Cell*>(cells_.data()); }
  std::size_t rows() const noexcept { return rows_; }
  std::size_t columns() const noexcept { return columns_; }
  std::size_t size() const noexcept { return rows_ * columns_; }

  // A new numpy array over the block, which owns it from then on; this
  // object is empty afterwards.
  PyRef release_as_array(PyObject* numpy);

 private:
  ZeroedMemory cells_;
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
