#pragma once

#include <Python.h>

namespace torvane::exposure {

// The quartet hypothesis tests of torvane_tools._native, for
// PyModule_AddFunctions.
PyMethodDef* quartet_test_functions() noexcept;

}  // namespace torvane::exposure
