#include "exposure/error_boundary.hpp"

#include <cstring>
#include <new>
#include <string>

namespace torvane::exposure {
namespace {

// Created once and kept for the life of the process, like the module's types.
PyObject* internal_error_class = nullptr;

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

void create_internal_error_type() {
  if (internal_error_class != nullptr) return;
  internal_error_class = PyErr_NewException("torvane.TorvaneError", PyExc_BaseException, nullptr);
  if (internal_error_class == nullptr) throw PythonErrorAlreadySet{};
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
