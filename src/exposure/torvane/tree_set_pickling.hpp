#pragma once

#include <Python.h>

namespace torvane::exposure {

// Pickling of TreeSet: __reduce__ gives (TreeSet._from_state, (bytes,)),
// the collection's trees and names, and _from_state rebuilds the indexes
// from them with the interpreter lock released. A copy answers every query
// exactly as its original does.
PyObject* tree_set_reduce(PyObject* self, PyObject* unused) noexcept;
PyObject* tree_set_from_state(PyObject* type, PyObject* state) noexcept;

}  // namespace torvane::exposure
