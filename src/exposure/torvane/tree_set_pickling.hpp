#pragma once

#include <Python.h>

namespace torvane::exposure {

// Pickling of TreeSet: __reduce__ gives (TreeSet._from_state, (bytes,)),
// the collection's trees and names, and _from_state rebuilds the indexes
// from them with the interpreter lock released. A copy answers every query
// exactly as its original does.
PyObject* tree_set_reduce(PyObject* self, PyObject* unused) noexcept;
PyObject* tree_set_from_state(PyObject* type, PyObject* state) noexcept;

inline constexpr const char reduce_doc[] =
    "__reduce__($self)\n--\n\n"
    "Pickling: the trees and taxa as bytes, from which _from_state rebuilds the indexes.";
inline constexpr const char from_state_doc[] =
    "_from_state($type, state, /)\n--\n\n"
    "The TreeSet that pickled as `state`; ValueError for bytes that are not one's state.";

}  // namespace torvane::exposure
