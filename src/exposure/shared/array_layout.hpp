#pragma once

#include <Python.h>

#include <cstddef>
#include <string>

namespace torvane::exposure {

// The memory of a 1-D or 2-D numpy array, read in place: where its first
// element is, its shape, its strides in bytes (a 1-D array is one column)
// and its element type. Every element lies within memory that numpy
// describes: the span of the strides was checked not to overflow and a
// non-empty array has a non-null address.
struct ArrayLayout {
  const char* data = nullptr;
  Py_ssize_t dimensions = 0;
  Py_ssize_t rows = 0;
  Py_ssize_t columns = 0;
  Py_ssize_t row_stride = 0;
  Py_ssize_t column_stride = 0;
  std::string type_code;  // numpy's typestr, e.g. "<i8"
  char kind = 0;          // 'i', 'u', 'f', ...: the typestr's kind letter
  std::size_t size = 0;   // bytes per element
  bool swapped = false;   // stored in the other byte order

  // The shape as Python writes it: "(3, 4)" or "(3,)".
  std::string shown_shape() const;
};

// Whether `object` is a numpy array (an ndarray or an instance of a
// subclass); false when numpy is not imported yet, as no array exists then.
bool is_numpy_array(PyObject* object);

// The layout of the numpy array `array`, taken from ndarray's own
// description of its memory (a subclass's __array_interface__, and any other
// object's, are not believed: their address could be anything). `what`
// names the argument in messages. Raises TypeError for an object that is
// not a numpy array and ValueError for more than two dimensions or a shape
// or strides whose span leaves the address range.
ArrayLayout array_layout(PyObject* array, const std::string& what);

}  // namespace torvane::exposure
