#pragma once

#include <Python.h>

namespace torvane::exposure {

// The distance-tree builder of torvane_tools._native, for
// PyModule_AddFunctions.
PyMethodDef* distance_tree_functions() noexcept;

}  // namespace torvane::exposure
