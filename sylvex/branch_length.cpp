#include "sylvex/branch_length.hpp"

#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "sylvex/internal_error.hpp"
#include "sylvex/long_decimal.hpp"
#include "sylvex/short_decimal.hpp"

namespace sylvex {
namespace {

[[noreturn]] void fail_invalid_number(std::string_view text) {
  constexpr std::size_t shown = 64;
  std::string quoted(text.substr(0, shown));
  if (text.size() > shown) quoted += "...";
  throw InternalError("Invalid floating-point number: \"" + quoted + "\"");
}

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

bool equals_ignoring_case(std::string_view text, std::string_view lower_word) noexcept {
  if (text.size() != lower_word.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower_word[i]) return false;
  }
  return true;
}

// The shape of a validated decimal number, enough to tell overflow from
// underflow when the converter reports the value out of range.
struct DecimalShape {
  bool valid = false;
  bool has_nonzero_digit = false;
  // Decimal exponent of the leading significant digit, saturated.
  std::int64_t leading_exponent = 0;
};

DecimalShape scan_decimal(std::string_view text) noexcept {
  constexpr std::int64_t saturation = std::int64_t{1} << 40;
  DecimalShape shape;
  std::size_t i = 0;
  std::int64_t integer_significant_digits = 0;
  std::int64_t fraction_leading_zeros = 0;
  std::size_t digit_count = 0;

  while (i < text.size() && is_digit(text[i])) {
    if (text[i] != '0' || shape.has_nonzero_digit) {
      shape.has_nonzero_digit = true;
      if (integer_significant_digits < saturation) ++integer_significant_digits;
    }
    ++digit_count;
    ++i;
  }
  const bool integer_part_significant = shape.has_nonzero_digit;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && is_digit(text[i])) {
      if (!shape.has_nonzero_digit) {
        if (text[i] == '0') {
          if (fraction_leading_zeros < saturation) ++fraction_leading_zeros;
        } else {
          shape.has_nonzero_digit = true;
        }
      }
      ++digit_count;
      ++i;
    }
  }
  if (digit_count == 0) return shape;

  std::int64_t exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
      negative = text[i] == '-';
      ++i;
    }
    if (i == text.size() || !is_digit(text[i])) return shape;
    while (i < text.size() && is_digit(text[i])) {
      if (exponent < saturation) exponent = exponent * 10 + (text[i] - '0');
      ++i;
    }
    if (negative) exponent = -exponent;
  }
  if (i != text.size()) return shape;

  shape.valid = true;
  shape.leading_exponent =
      integer_part_significant ? integer_significant_digits - 1 + exponent : -(fraction_leading_zeros + 1) + exponent;
  return shape;
}

// Whether read_short_decimal could take the whole unsigned text: at most 19
// digits and a point, or with an exponent ("e-ddd", in the last five bytes) at
// most 25 bytes in all. Twenty-digit lengths are common, and sparing them an
// attempt that must fail keeps them at the converter's cost.
bool may_be_short(std::string_view text) noexcept {
  if (text.size() <= 20) return true;
  if (text.size() > 25) return false;
  for (std::size_t i = text.size() - 5; i < text.size() - 1; ++i) {
    if (text[i] == 'e' || text[i] == 'E') return true;
  }
  return false;
}

}  // namespace

std::optional<double> read_branch_length(std::string_view text) noexcept {
  std::string_view unsigned_text = text;
  bool negative = false;
  if (!unsigned_text.empty() && (unsigned_text.front() == '+' || unsigned_text.front() == '-')) {
    negative = unsigned_text.front() == '-';
    unsigned_text.remove_prefix(1);
  }
  const auto with_sign = [negative](double magnitude) { return negative ? -magnitude : magnitude; };

  // Fast paths: short decimals by hand, then the converter handles the plain
  // decimal directly; the full scan below only settles what it leaves open.
  if (!unsigned_text.empty() && (is_digit(unsigned_text.front()) || unsigned_text.front() == '.')) {
    double magnitude = 0.0;
    if (may_be_short(unsigned_text) && read_short_decimal(unsigned_text, magnitude) == unsigned_text.size()) {
      return with_sign(magnitude);
    }
    if (read_long_decimal(unsigned_text, magnitude) == unsigned_text.size()) return with_sign(magnitude);
    const char* end = unsigned_text.data() + unsigned_text.size();
    const auto [stop, error] = std::from_chars(unsigned_text.data(), end, magnitude, std::chars_format::general);
    if (error == std::errc() && stop == end) {
      return with_sign(magnitude);
    }
    const DecimalShape shape = scan_decimal(unsigned_text);
    if (!shape.valid) return std::nullopt;
    if (error == std::errc::result_out_of_range) {
      const bool overflow = shape.has_nonzero_digit && shape.leading_exponent > 0;
      return with_sign(overflow ? std::numeric_limits<double>::infinity() : 0.0);
    }
    return std::nullopt;  // a grammatical number the converter refused
  }

  if (equals_ignoring_case(unsigned_text, "inf") || equals_ignoring_case(unsigned_text, "infinity")) {
    return with_sign(std::numeric_limits<double>::infinity());
  }
  if (equals_ignoring_case(unsigned_text, "nan")) {
    return with_sign(std::numeric_limits<double>::quiet_NaN());
  }
  return std::nullopt;
}

double parse_branch_length(std::string_view text) {
  const std::optional<double> value = read_branch_length(text);
  if (!value) fail_invalid_number(text);
  return *value;
}

}  // namespace sylvex
