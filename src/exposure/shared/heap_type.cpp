#include "exposure/shared/heap_type.hpp"

namespace torvane::exposure {

PyObject* refuse_construction(PyTypeObject*, PyObject*, PyObject*) noexcept {
  PyErr_SetString(PyExc_TypeError, "No constructor defined");
  return nullptr;
}

PyObject* create_heap_type(PyType_Spec& definition) {
  return PyRef::steal_or_throw(PyType_FromSpec(&definition)).release();
}

}  // namespace torvane::exposure
