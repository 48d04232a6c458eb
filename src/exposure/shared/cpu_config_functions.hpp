#pragma once

#include <Python.h>

namespace torvane::exposure {

// `cpu_config()`: the processor, which instruction sets the kernels may use,
// and which kernels the module counts with and why. Both native modules
// carry it; torvane_tools.show_config() reports the counting module's.
PyMethodDef* cpu_config_functions() noexcept;

}  // namespace torvane::exposure
