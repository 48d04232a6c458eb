#pragma once

#include <Python.h>

namespace torvane::exposure {

// The n x n pair sums of quartets' verdicts (NANUQ and TINNIK), in
// torvane_tools._native, for PyModule_AddFunctions.
PyMethodDef* pair_sum_functions() noexcept;

}  // namespace torvane::exposure
