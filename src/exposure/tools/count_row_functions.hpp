#pragma once

#include <Python.h>

namespace torvane::exposure {

// The gathering of a quartet table's count rows for the tests, in
// torvane_tools._native, for PyModule_AddFunctions.
PyMethodDef* count_row_functions() noexcept;

}  // namespace torvane::exposure
