#pragma once

#include <string_view>

// The one place that asks which vector instruction sets this processor has
// and which of them the kernels may use. Every family of kernels (the index
// build, the batch tallies) picks among its own builds through it, so one
// switch lowers them all: the environment variable TORVANE_CPU, set to one
// of the names below, caps the instruction sets used (TORVANE_CPU=portable
// runs the plain C++ kernels only). An unknown name caps nothing and is
// reported as such by `instruction_set_cap_error`.
//
// The x86-64 builds exist when the build system compiled them, which it says
// with TORVANE_X86_KERNELS; elsewhere only the portable ones do.
namespace torvane {

// In order of width: each is a superset of the one before.
enum class InstructionSet { portable, sse41, avx2, avx512 };

std::string_view instruction_set_name(InstructionSet set) noexcept;

// The widest set the processor runs (and this build has kernels for).
InstructionSet supported_instruction_set() noexcept;

// The widest set kernels may use: the supported one, lowered by TORVANE_CPU.
InstructionSet allowed_instruction_set() noexcept;

// True when the kernels may use `set`.
inline bool may_use(InstructionSet set) noexcept { return set <= allowed_instruction_set(); }

// The value of TORVANE_CPU when it names no instruction set, else empty.
std::string_view instruction_set_cap_error() noexcept;

}  // namespace torvane
