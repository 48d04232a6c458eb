#pragma once

#include <Python.h>

namespace torvane::exposure {

// TINNIK's inference rules of torvane_tools._native, for
// PyModule_AddFunctions.
PyMethodDef* b_quartet_functions() noexcept;

}  // namespace torvane::exposure
