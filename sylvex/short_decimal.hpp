#pragma once

#include <bit>
#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace sylvex {
namespace detail {

constexpr std::uint64_t ones = 0x0101010101010101ull;

// A nonzero byte wherever a byte of the word is not an ASCII digit. A carry
// out of a non-digit byte can only disturb bytes after it, which no caller
// looks at: they all stop at the first non-digit.
constexpr std::uint64_t non_digit_bytes(std::uint64_t word) noexcept {
  return ((word & (0xF0 * ones)) ^ (0x30 * ones)) | (((word + 0x06 * ones) & (0xF0 * ones)) ^ (0x30 * ones));
}

// The value of the `count` (1 to 8) ASCII digits in the low bytes of a word,
// first digit lowest: moved to the top bytes with zeros below, they read as
// one eight-digit number in three multiplies.
constexpr std::uint64_t digits_value(std::uint64_t word, int count) noexcept {
  const int empty_bits = 8 * (8 - count);
  std::uint64_t values = (word << empty_bits) - ((0x30 * ones) << empty_bits);
  values = values * 10 + (values >> 8);
  return (((values & 0x000000FF000000FFull) * (100 + (1000000ull << 32))) +
          (((values >> 16) & 0x000000FF000000FFull) * (1 + (10000ull << 32)))) >>
         32;
}

// The common lengths, "0.016828", "0.0204923957271" or "12", from one or two
// words: fewer than eight digits before a point in the first word, digits
// after it that end within the first word, within the second, or right
// after either, and then a byte that is none of these nor an exponent. At
// most 15 digits, so the mantissa and the power of ten are exact. `available`
// bytes from p may be read, at least 8. Returns the bytes read, 0 when the
// shape differs.
inline std::size_t read_word_decimal(const char* p, std::ptrdiff_t available, double& magnitude) noexcept {
  static constexpr double powers_of_ten[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                             1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  static constexpr std::uint64_t exact_powers[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};
  std::uint64_t word;
  std::memcpy(&word, p, 8);
  const std::uint64_t not_digit = non_digit_bytes(word);
  if (not_digit == 0) return 0;
  const int point = std::countr_zero(not_digit) / 8;
  if (p[point] != '.') {
    // Digits only, ended inside the word.
    const char next = p[point];
    if (point == 0 || next == 'e' || next == 'E') return 0;
    magnitude = static_cast<double>(digits_value(word, point));
    return static_cast<std::size_t>(point);
  }
  // Drop the point's byte so the digits are adjacent.
  const std::uint64_t below = (std::uint64_t{1} << (8 * point)) - 1;
  const std::uint64_t merged = (word & below) | ((word >> 8) & ~below);
  const std::uint64_t after = point == 7 ? 0 : not_digit >> (8 * (point + 1));
  int stop;
  std::uint64_t mantissa;
  if (after != 0) {
    stop = point + 1 + std::countr_zero(after) / 8;
    if (stop == 1) return 0;  // a lone point
    mantissa = digits_value(merged, stop - 1);
  } else if (available > 8 && static_cast<unsigned char>(p[8] - '0') >= 10) {
    stop = 8;  // the fraction fills the word and ends right after it
    mantissa = digits_value(merged, 7);
  } else {
    // The fraction runs on into a second word.
    if (available < 16) return 0;
    std::uint64_t second;
    std::memcpy(&second, p + 8, 8);
    const std::uint64_t second_not_digit = non_digit_bytes(second);
    int more;
    if (second_not_digit != 0) {
      more = std::countr_zero(second_not_digit) / 8;
    } else if (available > 16 && static_cast<unsigned char>(p[16] - '0') >= 10) {
      more = 8;
    } else {
      return 0;
    }
    stop = 8 + more;
    mantissa = digits_value(merged, 7) * exact_powers[more] + (more == 0 ? 0 : digits_value(second, more));
  }
  const char next = p[stop];
  if (next == '.' || next == 'e' || next == 'E') return 0;
  magnitude = static_cast<double>(mantissa) / powers_of_ten[stop - point - 1];
  return static_cast<std::size_t>(stop);
}

}  // namespace detail

// Reads the branch lengths most programs write ("0.016828", "1.43e-06")
// without the full parser: an optional sign, at most 19 digits with at most
// one point, an optional exponent of one to three digits, and a value that is
// an integer below 2^53 times a power of ten within 10^-22..10^22. Both
// factors are exact doubles, so one correctly rounded multiply or divide
// gives the correctly rounded value, the same as parse_branch_length.
// Returns how many leading bytes of `text` it read, or 0 when they do not
// qualify; the caller decides whether what follows ends the number.
std::size_t read_short_decimal(std::string_view text, double& value) noexcept;

// The commonest cases of read_short_decimal alone, inline for the parser's
// loop: sign, digits and a point in the first word, digits ending within two
// words; 0 for anything else, which read_short_decimal may still take.
[[gnu::always_inline]] inline std::size_t read_one_word_decimal(std::string_view text, double& value) noexcept {
  // Arithmetic carried in wider registers (x87) would round twice.
  if constexpr (FLT_EVAL_METHOD != 0 || std::endian::native != std::endian::little) return 0;
  const std::size_t sign = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
  if (text.size() - sign < 8) return 0;
  double magnitude = 0.0;
  const std::size_t read = detail::read_word_decimal(text.data() + sign, text.size() - sign, magnitude);
  if (read == 0) return 0;
  value = sign != 0 && text[0] == '-' ? -magnitude : magnitude;
  return sign + read;
}

}  // namespace sylvex
