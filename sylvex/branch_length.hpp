#pragma once

#include <optional>
#include <string_view>

namespace sylvex {

// Converts the text of a branch length to a double, correctly rounded.
// Accepts exactly: an optional sign, then "inf", "infinity" or "nan" in any
// case, or a decimal number with at least one digit, at most one point and an
// optional exponent. Magnitudes beyond the range of a double become infinity,
// those below it zero, each with its sign. Anything else is the internal
// error for an invalid floating-point number.
double parse_branch_length(std::string_view text);

// The same reading without the error: nothing when `text` is not a number
// of that grammar.
std::optional<double> read_branch_length(std::string_view text) noexcept;

}  // namespace sylvex
