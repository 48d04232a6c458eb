#include "exposure/shared/array_layout.hpp"

#include <bit>
#include <cstdlib>
#include <limits>
#include <optional>
#include <utility>

#include "exposure/shared/error_boundary.hpp"
#include "exposure/shared/py_ref.hpp"

namespace torvane::exposure {
namespace {

[[noreturn]] void raise(PyObject* type, const std::string& message) {
  PyErr_SetString(type, message.c_str());
  throw PythonErrorAlreadySet{};
}

std::string text_of(PyObject* object) {
  const PyRef shown = PyRef::steal_or_throw(PyObject_Str(object));
  const PyRef bytes = PyRef::steal_or_throw(PyUnicode_AsUTF8String(shown.get()));
  return PyBytes_AsString(bytes.get());
}

// An item of a tuple of the interface as a Py_ssize_t; one beyond that
// range is a ValueError naming `what`.
Py_ssize_t integer_at(PyObject* tuple, Py_ssize_t i, const std::string& what) {
  PyObject* item = PyTuple_GetItem(tuple, i);
  if (item == nullptr) throw PythonErrorAlreadySet{};
  const PyRef index = PyRef::steal_or_throw(PyNumber_Index(item));
  int overflow = 0;
  const long long value = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
  if (value == -1 && PyErr_Occurred()) throw PythonErrorAlreadySet{};
  if (overflow != 0 || value < std::numeric_limits<Py_ssize_t>::min() ||
      value > std::numeric_limits<Py_ssize_t>::max()) {
    raise_usage_error(what + " " + text_of(item) + " is out of range");
  }
  return static_cast<Py_ssize_t>(value);
}

// a * b, or nothing when it leaves the range of Py_ssize_t.
std::optional<Py_ssize_t> checked_product(Py_ssize_t a, Py_ssize_t b) {
  Py_ssize_t product = 0;
  if (__builtin_mul_overflow(a, b, &product)) return std::nullopt;
  return product;
}

// Whether every byte of the array lies within the range of Py_ssize_t
// around its address: the last element's offset above the first and below
// it (negative strides) both fit, as does their sum.
bool span_fits(const ArrayLayout& layout) {
  if (layout.rows == 0 || layout.columns == 0) return true;
  Py_ssize_t below = 0;
  auto above = static_cast<Py_ssize_t>(layout.size);
  for (const auto& [count, stride] :
       {std::pair{layout.rows, layout.row_stride}, std::pair{layout.columns, layout.column_stride}}) {
    const std::optional<Py_ssize_t> span = checked_product(count - 1, stride);
    if (!span || *span == std::numeric_limits<Py_ssize_t>::min()) return false;
    Py_ssize_t& side = *span < 0 ? below : above;
    if (__builtin_add_overflow(side, *span < 0 ? -*span : *span, &side)) return false;
  }
  Py_ssize_t total = 0;
  return !__builtin_add_overflow(above, below, &total);
}

// ndarray's own __array_interface__ of `array`, through the type's
// descriptor so that a subclass cannot describe other memory.
PyRef own_interface(PyObject* array, const std::string& what) {
  PyRef numpy = PyRef::steal(PyImport_ImportModule("numpy"));
  if (!numpy) {
    if (!PyErr_ExceptionMatches(PyExc_ImportError)) throw PythonErrorAlreadySet{};
    PyErr_Clear();
    raise(PyExc_TypeError, what + ": expected a numpy array (numpy is not installed)");
  }
  const PyRef ndarray = PyRef::steal_or_throw(PyObject_GetAttrString(numpy.get(), "ndarray"));
  const int is_array = PyObject_IsInstance(array, ndarray.get());
  if (is_array < 0) throw PythonErrorAlreadySet{};
  if (is_array == 0) {
    const PyRef type_name =
        PyRef::steal_or_throw(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(array)), "__name__"));
    raise(PyExc_TypeError, what + ": expected a numpy array, got " + text_of(type_name.get()));
  }
  const PyRef descriptor = PyRef::steal_or_throw(PyObject_GetAttrString(ndarray.get(), "__array_interface__"));
  return PyRef::steal_or_throw(PyObject_CallMethod(descriptor.get(), "__get__", "OO", array, ndarray.get()));
}

}  // namespace

std::string ArrayLayout::shown_shape() const {
  if (dimensions == 1) return "(" + std::to_string(rows) + ",)";
  return "(" + std::to_string(rows) + ", " + std::to_string(columns) + ")";
}

bool is_numpy_array(PyObject* object) {
  PyRef numpy = PyRef::steal(PyImport_ImportModule("numpy"));
  if (!numpy) {
    PyErr_Clear();
    return false;
  }
  const PyRef ndarray = PyRef::steal_or_throw(PyObject_GetAttrString(numpy.get(), "ndarray"));
  const int is_array = PyObject_IsInstance(object, ndarray.get());
  if (is_array < 0) throw PythonErrorAlreadySet{};
  return is_array == 1;
}

ArrayLayout array_layout(PyObject* array, const std::string& what) {
  const PyRef interface = own_interface(array, what);
  const auto odd = [&](const char* detail) { raise(PyExc_TypeError, what + ": " + detail); };
  if (!PyDict_Check(interface.get())) odd("the array's __array_interface__ is not a dict");
  PyObject* shape = PyDict_GetItemString(interface.get(), "shape");
  PyObject* typestr = PyDict_GetItemString(interface.get(), "typestr");
  PyObject* data = PyDict_GetItemString(interface.get(), "data");
  PyObject* strides = PyDict_GetItemString(interface.get(), "strides");
  if (shape == nullptr || !PyTuple_Check(shape) || typestr == nullptr || !PyUnicode_Check(typestr)) {
    odd("the array's __array_interface__ lacks its shape or typestr");
  }
  if (data == nullptr || !PyTuple_Check(data) || PyTuple_Size(data) < 1) {
    odd("the array does not give the address of its memory");
  }

  ArrayLayout layout;
  layout.dimensions = PyTuple_Size(shape);
  if (layout.dimensions != 1 && layout.dimensions != 2) {
    raise_usage_error(what + ": expected a 1-D or 2-D array, got " + std::to_string(layout.dimensions) + "-D");
  }
  layout.rows = integer_at(shape, 0, what + ": the shape's size");
  layout.columns = layout.dimensions == 2 ? integer_at(shape, 1, what + ": the shape's size") : 1;
  if (layout.rows < 0 || layout.columns < 0) {
    raise_usage_error(what + ": the shape " + layout.shown_shape() + " has a negative size");
  }

  layout.type_code = text_of(typestr);
  const std::string& code = layout.type_code;
  if (code.size() >= 3) {
    layout.kind = code[1];
    char* end = nullptr;
    const unsigned long size = std::strtoul(code.c_str() + 2, &end, 10);
    if (*end == '\0' && size > 0 && size <= 64) layout.size = size;
  }
  if (layout.size == 0) odd(("the array's typestr '" + code + "' is not understood").c_str());
  constexpr char native = std::endian::native == std::endian::little ? '<' : '>';
  layout.swapped = layout.size > 1 && (code[0] == '<' || code[0] == '>') && code[0] != native;

  layout.data = static_cast<const char*>(PyLong_AsVoidPtr(PyTuple_GetItem(data, 0)));
  if (layout.data == nullptr && PyErr_Occurred()) throw PythonErrorAlreadySet{};
  const auto element_size = static_cast<Py_ssize_t>(layout.size);
  if (strides == nullptr || strides == Py_None) {
    // C order: the row stride is checked with the span below.
    layout.column_stride = layout.dimensions == 2 ? element_size : 0;
    const std::optional<Py_ssize_t> row_stride =
        checked_product(layout.dimensions == 2 ? layout.columns : 1, element_size);
    if (!row_stride) raise_usage_error(what + ": an array of shape " + layout.shown_shape() + " is too large");
    layout.row_stride = *row_stride;
  } else {
    if (!PyTuple_Check(strides) || PyTuple_Size(strides) != layout.dimensions) {
      odd("the array's strides do not match its shape");
    }
    layout.row_stride = integer_at(strides, 0, what + ": the stride");
    layout.column_stride = layout.dimensions == 2 ? integer_at(strides, 1, what + ": the stride") : 0;
  }
  if (!span_fits(layout)) {
    raise_usage_error(what + ": an array of shape " + layout.shown_shape() + " with strides (" +
                      std::to_string(layout.row_stride) + ", " + std::to_string(layout.column_stride) +
                      ") spans more bytes than memory holds");
  }
  if (layout.data == nullptr && layout.rows > 0 && layout.columns > 0) {
    raise_usage_error(what + ": the array's memory is a null pointer");
  }
  return layout;
}

}  // namespace torvane::exposure
