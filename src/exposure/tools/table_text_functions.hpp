#pragma once

#include <Python.h>

namespace torvane::exposure {

// torvane_tools._native's table text functions: CSV rows of count arrays.
PyMethodDef* table_text_functions() noexcept;

}  // namespace torvane::exposure
