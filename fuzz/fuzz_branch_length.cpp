// Feeds arbitrary text to the branch-length reader. Text of the accepted
// grammar (optional sign, then inf, infinity or nan in any case, or a decimal
// with at least one digit, at most one point and an optional exponent) must
// give the correctly rounded value that the C library's strtod gives; any
// other text must be the invalid-number error and nothing else.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/require.hpp"
#include "sylvex/branch_length.hpp"
#include "sylvex/internal_error.hpp"

namespace {

using torvane_fuzz::require;
using torvane_fuzz::same_bits;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool equals_folded(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != lower[i] && c != lower[i] - 'a' + 'A') return false;
  }
  return true;
}

bool in_grammar(std::string_view text) {
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) text.remove_prefix(1);
  if (equals_folded(text, "inf") || equals_folded(text, "infinity") || equals_folded(text, "nan")) return true;
  std::size_t i = 0;
  std::size_t digits = 0;
  while (i < text.size() && is_digit(text[i])) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && is_digit(text[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    const std::size_t exponent_start = i;
    while (i < text.size() && is_digit(text[i])) ++i;
    if (i == exponent_start) return false;
  }
  return i == text.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const bool valid = in_grammar(text);
  double value = 0.0;
  try {
    value = sylvex::parse_branch_length(text);
  } catch (const sylvex::InternalError& error) {
    require(!valid, "text of the grammar is accepted");
    require(error.message().rfind("Invalid floating-point number: \"", 0) == 0, "the invalid-number error");
    return 0;
  }
  require(valid, "text outside the grammar is refused");
  const std::string terminated(text);
  const double expected = std::strtod(terminated.c_str(), nullptr);
  if (std::isnan(expected)) {
    require(std::isnan(value) && std::signbit(value) == std::signbit(expected), "a NaN keeps its sign");
  } else {
    require(same_bits(value, expected), "the correctly rounded value");
  }
  return 0;
}
