#pragma once

#include <Python.h>

namespace torvane::exposure {

// `cpu_config()`: which instruction sets the kernels may use and which
// batch kernels run, for torvane_tools.show_config().
PyMethodDef* cpu_config_functions() noexcept;

}  // namespace torvane::exposure
