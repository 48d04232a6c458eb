#pragma once

#include <Python.h>

#include <utility>

namespace torvane::exposure {

// Thrown when a CPython call has failed and left its exception set; the
// error boundary then just returns the failure value.
struct PythonErrorAlreadySet {};

// Owns one strong reference. Every construction states its ownership:
// steal() takes over a new reference, borrow() adds one to a borrowed one.
class PyRef {
 public:
  PyRef() noexcept = default;
  PyRef(PyRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  PyRef& operator=(PyRef&& other) noexcept {
    PyRef taken(std::move(other));
    std::swap(object_, taken.object_);
    return *this;
  }
  PyRef(const PyRef&) = delete;
  PyRef& operator=(const PyRef&) = delete;
  ~PyRef() { reset(); }

  static PyRef steal(PyObject* object) noexcept { return PyRef(object); }
  static PyRef borrow(PyObject* object) noexcept {
    Py_XINCREF(object);
    return PyRef(object);
  }
  // Takes a new reference from a CPython call that returns NULL on failure.
  static PyRef steal_or_throw(PyObject* object) {
    if (object == nullptr) throw PythonErrorAlreadySet{};
    return PyRef(object);
  }

  PyObject* get() const noexcept { return object_; }
  explicit operator bool() const noexcept { return object_ != nullptr; }

  // Gives the reference up to the caller, as a new reference.
  PyObject* release() noexcept { return std::exchange(object_, nullptr); }

  // The field is cleared before the decref, so a destructor that re-enters
  // this wrapper never sees a dangling pointer.
  void reset() noexcept {
    PyObject* old = std::exchange(object_, nullptr);
    Py_XDECREF(old);
  }

 private:
  explicit PyRef(PyObject* object) noexcept : object_(object) {}
  PyObject* object_ = nullptr;
};

// Throws when a CPython call signalled failure through a -1 or NULL result.
inline void throw_if_failed(int status) {
  if (status < 0) throw PythonErrorAlreadySet{};
}

}  // namespace torvane::exposure
