#pragma once

#include <Python.h>

namespace torvane::exposure {

// The weighted quartets around a species tree's branches, in
// torvane_tools._native, for PyModule_AddFunctions.
PyMethodDef* weighted_branch_functions() noexcept;

}  // namespace torvane::exposure
