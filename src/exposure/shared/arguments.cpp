#include "exposure/shared/arguments.hpp"

#include <string>

#include "exposure/shared/error_boundary.hpp"

namespace torvane::exposure {
namespace {

// The type's __name__; the limited API keeps tp_name out of reach.
PyRef type_name(PyObject* object) {
  return PyRef::steal_or_throw(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(object)), "__name__"));
}

[[noreturn]] void throw_type_error(const char* expected, PyObject* got) {
  const PyRef name = type_name(got);
  PyErr_Format(PyExc_TypeError, "expected %s, got %U", expected, name.get());
  throw PythonErrorAlreadySet{};
}

}  // namespace

PyObject* parse_single_argument(PyObject* args, PyObject* kwargs, const char* signature, const char* parameter) {
  // The common call, one positional argument, needs no parsing machinery.
  if (kwargs == nullptr && PyTuple_Size(args) == 1) return PyTuple_GetItem(args, 0);
  PyObject* argument = nullptr;
  char* keywords[] = {const_cast<char*>(parameter), nullptr};
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, signature, keywords, &argument)) {
    throw PythonErrorAlreadySet{};
  }
  return argument;
}

void prefix_type_error(const char* parameter) noexcept {
  if (!PyErr_ExceptionMatches(PyExc_TypeError)) return;
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_NormalizeException(&type, &value, &traceback);
  const PyRef owned_type = PyRef::steal(type);
  const PyRef owned_value = PyRef::steal(value);
  const PyRef owned_traceback = PyRef::steal(traceback);
  const PyRef message = PyRef::steal(owned_value ? PyObject_Str(owned_value.get()) : nullptr);
  if (!message) return;  // the error of str() is set instead
  PyErr_Format(PyExc_TypeError, "argument '%s': %U", parameter, message.get());
}

template <std::size_t N>
void TaxonNames<N>::assign(PyObject* names) {
  if (!PyTuple_Check(names)) throw_type_error("tuple", names);
  const Py_ssize_t length = PyTuple_Size(names);
  if (length != static_cast<Py_ssize_t>(N)) {
    raise_usage_error("expected tuple of length " + std::to_string(N) + ", but got tuple of length " +
                      std::to_string(length));
  }
  for (std::size_t k = 0; k < N; ++k) {
    PyObject* item = PyTuple_GetItem(names, static_cast<Py_ssize_t>(k));
    if (item == nullptr) throw PythonErrorAlreadySet{};
    if (!PyUnicode_Check(item)) throw_type_error("a tuple of str", item);
    texts_[k].assign(item);
  }
}

template <std::size_t N>
std::array<std::string_view, N> TaxonNames<N>::views() const noexcept {
  std::array<std::string_view, N> views;
  for (std::size_t k = 0; k < N; ++k) views[k] = texts_[k].view();
  return views;
}

template class TaxonNames<4>;
template class TaxonNames<5>;

std::string convert_path(PyObject* path) {
  PyRef text;
  if (PyUnicode_Check(path)) {
    text = PyRef::borrow(path);
  } else {
    const PyRef pathlib = PyRef::steal_or_throw(PyImport_ImportModule("pathlib"));
    const PyRef path_class = PyRef::steal_or_throw(PyObject_GetAttrString(pathlib.get(), "Path"));
    const int is_path = PyObject_IsInstance(path, path_class.get());
    throw_if_failed(is_path);
    if (!is_path) throw_type_error("str or pathlib.Path", path);
    text = PyRef::steal_or_throw(PyObject_Str(path));
  }
  const PyRef encoded = PyRef::steal_or_throw(PyUnicode_EncodeFSDefault(text.get()));
  char* data = nullptr;
  Py_ssize_t size = 0;
  throw_if_failed(PyBytes_AsStringAndSize(encoded.get(), &data, &size));
  return std::string(data, static_cast<std::size_t>(size));
}

std::string convert_path_like(PyObject* path) {
  if (PyBytes_Check(path)) throw_type_error("str or os.PathLike", path);
  PyRef name = PyRef::steal(PyOS_FSPath(path));
  if (!name) {
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw PythonErrorAlreadySet{};
    PyErr_Clear();
    throw_type_error("str or os.PathLike", path);
  }
  PyObject* converted = nullptr;
  if (!PyUnicode_FSConverter(name.get(), &converted)) throw PythonErrorAlreadySet{};
  const PyRef encoded = PyRef::steal(converted);
  char* data = nullptr;
  Py_ssize_t size = 0;
  throw_if_failed(PyBytes_AsStringAndSize(encoded.get(), &data, &size));
  return std::string(data, static_cast<std::size_t>(size));
}

std::size_t convert_index(PyObject* index) {
  const PyRef integer = PyRef::steal_or_throw(PyNumber_Index(index));
  const std::size_t value = PyLong_AsSize_t(integer.get());
  if (value == static_cast<std::size_t>(-1) && PyErr_Occurred()) throw PythonErrorAlreadySet{};
  return value;
}

}  // namespace torvane::exposure
