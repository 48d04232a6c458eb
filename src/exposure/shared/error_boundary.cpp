#include "exposure/shared/error_boundary.hpp"

#include <cstring>
#include <new>
#include <string>

namespace torvane::exposure {
namespace {

// Created or adopted once and kept for the life of the process, like the
// module's types.
PyObject* internal_error_class = nullptr;
PyObject* input_error_class = nullptr;
PyObject* usage_error_class = nullptr;

PyObject* new_error_class(PyObject* module, const char* name, const char* doc, PyObject* base) {
  const std::string qualified = std::string("torvane.") + name;
  PyRef made = PyRef::steal_or_throw(PyErr_NewExceptionWithDoc(qualified.c_str(), doc, base, nullptr));
  // PyModule_AddObject takes a reference only when it succeeds; the one kept here lives with the process.
  Py_INCREF(made.get());
  if (PyModule_AddObject(module, name, made.get()) != 0) {
    Py_DECREF(made.get());
    throw PythonErrorAlreadySet{};
  }
  return made.release();
}

PyRef decoded(const std::string& message) {
  return PyRef::steal_or_throw(
      PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "backslashreplace"));
}

PyObject* adopted(PyObject* module, const char* name) {
  PyObject* found = PyObject_GetAttrString(module, name);
  if (found == nullptr) throw PythonErrorAlreadySet{};
  return found;
}

const char* base_name(const char* path) noexcept {
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

// The start of a message for the one-line report, a NUL shown as \x00
// rather than ending it.
std::string reported(const std::string& message) {
  std::string shown;
  for (const char c : message.substr(0, 400)) {
    if (c == '\0') {
      shown += "\\x00";
    } else {
      shown += c;
    }
  }
  return shown;
}

}  // namespace

void create_error_types(PyObject* module) {
  internal_error_class =
      new_error_class(module, "TorvaneError",
                      "A failure inside torvane, or a request it answers with one: a taxon the trees do not know, a\n"
                      "tree past the last. Derives from BaseException, so `except Exception` does not swallow it.",
                      PyExc_BaseException);
  input_error_class =
      new_error_class(module, "InputError",
                      "Input that cannot be used: a file or line that does not read as trees or as a table, a taxon\n"
                      "that is not in the trees. A ValueError.",
                      PyExc_ValueError);
  usage_error_class =
      new_error_class(module, "UsageError",
                      "A request that no input could satisfy: a negative thread count, an option out of its range, a\n"
                      "taxon listed twice. A ValueError.",
                      PyExc_ValueError);
}

void adopt_error_types() {
  const PyRef module = PyRef::steal_or_throw(PyImport_ImportModule("torvane"));
  internal_error_class = adopted(module.get(), "TorvaneError");
  input_error_class = adopted(module.get(), "InputError");
  usage_error_class = adopted(module.get(), "UsageError");
}

void set_input_error(PyObject* message) noexcept {
  PyErr_SetObject(input_error_class != nullptr ? input_error_class : PyExc_ValueError, message);
}

void set_usage_error(PyObject* message) noexcept {
  PyErr_SetObject(usage_error_class != nullptr ? usage_error_class : PyExc_ValueError, message);
}

void raise_input_error(const std::string& message) {
  set_input_error(decoded(message).get());
  throw PythonErrorAlreadySet{};
}

void raise_usage_error(const std::string& message) {
  set_usage_error(decoded(message).get());
  throw PythonErrorAlreadySet{};
}

void raise_internal_error(const sylvex::InternalError& error) noexcept {
  const sylvex::SourceLocation& where = error.where();
  try {
    PySys_WriteStderr("torvane: %.500s [%.100s:%u, %.200s]\n", reported(error.message()).c_str(), base_name(where.file),
                      where.line, where.function);
  } catch (const std::bad_alloc&) {
    PySys_WriteStderr("torvane: %.400s\n", error.message().c_str());
  }
  const PyRef message = PyRef::steal(PyUnicode_DecodeUTF8(
      error.message().data(), static_cast<Py_ssize_t>(error.message().size()), "backslashreplace"));
  if (!message) return;  // the decoder's MemoryError stays set instead
  PyErr_SetObject(internal_error_class != nullptr ? internal_error_class : PyExc_RuntimeError, message.get());
}

}  // namespace torvane::exposure
