#pragma once

#include <Python.h>

#include <memory>
#include <new>
#include <utility>

#include "exposure/shared/py_ref.hpp"

namespace torvane::exposure {

// Creates a heap type from its definition. Definitions name types
// "torvane.<Name>": the type's __name__ is then the bare name and its
// __module__ "torvane"; a name without a module makes CPython 3.10+ warn at
// import.
PyObject* create_heap_type(PyType_Spec& definition);

// A heap type created on first need and kept for the life of the process:
// it is never released, since the interpreter may still hold instances when
// static destructors run.
class ProcessType {
 public:
  explicit constexpr ProcessType(PyType_Spec& definition) noexcept : definition_(definition) {}

  // A borrowed reference.
  PyObject* get() {
    if (type_ == nullptr) type_ = create_heap_type(definition_);
    return type_;
  }

 private:
  PyType_Spec& definition_;
  PyObject* type_ = nullptr;
};

// A method function of any CPython signature, as a PyMethodDef entry wants it.
template <class Function>
PyCFunction as_method(Function function) noexcept {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

// The new slot of types that only the module itself instantiates.
PyObject* refuse_construction(PyTypeObject* type, PyObject* args, PyObject* kwargs) noexcept;

// A new instance of a heap type whose struct is `Object`: the interpreter
// allocates and initialises the object header, then the C++ fields after it
// are constructed from `values`. Returns nullptr with the Python error set
// when the allocation fails.
template <class Object, class... Values>
Object* allocate_instance(PyObject* type, Values&&... values) {
  auto* typed = reinterpret_cast<PyTypeObject*>(type);
  const auto allocate = reinterpret_cast<allocfunc>(PyType_GetSlot(typed, Py_tp_alloc));
  PyObject* self = allocate(typed, 0);
  if (self == nullptr) return nullptr;
  auto* object = reinterpret_cast<Object*>(self);
  new (&object->fields) typename Object::Fields{std::forward<Values>(values)...};
  return object;
}

// The dealloc slot of such a type: destroys the C++ fields, frees the memory
// through the type's own free slot and drops the instance's reference to its
// heap type.
template <class Object>
void deallocate_instance(PyObject* self) noexcept {
  PyTypeObject* type = Py_TYPE(self);
  std::destroy_at(&reinterpret_cast<Object*>(self)->fields);
  const auto free_memory = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
  free_memory(self);
  Py_DECREF(type);
}

}  // namespace torvane::exposure
