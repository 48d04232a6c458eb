#pragma once

#include <string_view>

namespace sylvex {

// True when `bytes` is well-formed UTF-8: no overlong forms, no surrogate
// code points, nothing above U+10FFFF, no truncated sequence.
bool is_valid_utf8(std::string_view bytes) noexcept;

}  // namespace sylvex
