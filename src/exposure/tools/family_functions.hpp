#pragma once

#include <Python.h>

namespace torvane::exposure {

// The gene-family helpers of torvane_tools._native (ASTRAL-Pro's quartets of
// tagged family trees), for PyModule_AddFunctions.
PyMethodDef* family_functions() noexcept;

}  // namespace torvane::exposure
