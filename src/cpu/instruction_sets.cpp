#include "cpu/instruction_sets.hpp"

#include <array>
#include <cstdlib>

namespace torvane {
namespace {

constexpr std::array<std::string_view, 4> names = {"portable", "sse4.1", "avx2", "avx512"};

InstructionSet detect() noexcept {
#if defined(TORVANE_X86_KERNELS)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512cd")) {
    return InstructionSet::avx512;
  }
  if (__builtin_cpu_supports("avx2")) return InstructionSet::avx2;
  if (__builtin_cpu_supports("sse4.1")) return InstructionSet::sse41;
#endif
  return InstructionSet::portable;
}

struct Cap {
  InstructionSet set = InstructionSet::avx512;
  std::string_view unknown;
};

Cap read_cap() noexcept {
  Cap cap;
  const char* text = std::getenv("TORVANE_CPU");
  if (text == nullptr || *text == '\0') return cap;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == text) {
      cap.set = static_cast<InstructionSet>(i);
      return cap;
    }
  }
  cap.unknown = text;
  return cap;
}

// Read once: a kernel family chosen early must agree with one chosen later.
const Cap& cap() noexcept {
  static const Cap read = read_cap();
  return read;
}

}  // namespace

std::string_view instruction_set_name(InstructionSet set) noexcept { return names[static_cast<std::size_t>(set)]; }

InstructionSet supported_instruction_set() noexcept {
  static const InstructionSet detected = detect();
  return detected;
}

InstructionSet allowed_instruction_set() noexcept {
  const InstructionSet supported = supported_instruction_set();
  return cap().set < supported ? cap().set : supported;
}

std::string_view instruction_set_cap_error() noexcept { return cap().unknown; }

}  // namespace torvane
