#include "text/decimal_text.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

namespace torvane::text {
namespace {

constexpr char digit_pairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

char* write_unsigned(char* out, std::uint64_t value) noexcept {
  char digits[max_integer_text];
  char* end = digits + sizeof digits;
  char* start = end;
  while (value >= 100) {
    const auto pair = static_cast<unsigned>(value % 100);
    value /= 100;
    start -= 2;
    std::memcpy(start, digit_pairs + 2 * pair, 2);
  }
  if (value >= 10) {
    start -= 2;
    std::memcpy(start, digit_pairs + 2 * value, 2);
  } else {
    *--start = static_cast<char>('0' + value);
  }
  const auto size = static_cast<std::size_t>(end - start);
  std::memcpy(out, start, size);
  return out + size;
}

char* write_literal(char* out, const char* text, std::size_t size) noexcept {
  std::memcpy(out, text, size);
  return out + size;
}

}  // namespace

char* write_integer(char* out, std::int64_t value) noexcept {
  if (value < 0) {
    *out++ = '-';
    // Negated in unsigned arithmetic: the lowest value has no positive twin.
    return write_unsigned(out, 0 - static_cast<std::uint64_t>(value));
  }
  return write_unsigned(out, static_cast<std::uint64_t>(value));
}

char* write_real(char* out, double value) noexcept {
  if (std::isnan(value)) return write_literal(out, "nan", 3);
  if (std::isinf(value)) return value > 0 ? write_literal(out, "inf", 3) : write_literal(out, "-inf", 4);
  if (value == 0) return std::signbit(value) ? write_literal(out, "-0.0", 4) : write_literal(out, "0.0", 3);
  // The shortest round-trip digits, as d.ddde±XX: the same digits Python's
  // repr chooses (the shortest, and of those the nearest to the value).
  char scientific[max_real_text + 8];
  const char* end = std::to_chars(scientific, scientific + sizeof scientific, value, std::chars_format::scientific).ptr;
  const char* mark = static_cast<const char*>(std::memchr(scientific, 'e', static_cast<std::size_t>(end - scientific)));
  int exponent = 0;
  std::from_chars(mark + 1 + (mark[1] == '+'), end, exponent);
  // Python switches to exponent notation below 1e-4 and from 1e16 on.
  if (exponent < -4 || exponent >= 16) return write_literal(out, scientific, static_cast<std::size_t>(end - scientific));

  const char* first = scientific;
  if (*first == '-') *out++ = *first++;
  char digits[20];
  std::size_t count = 0;
  for (const char* at = first; at != mark; ++at) {
    if (*at != '.') digits[count++] = *at;
  }
  const int point = exponent + 1;  // digits before the decimal point
  if (point <= 0) {
    out = write_literal(out, "0.", 2);
    std::memset(out, '0', static_cast<std::size_t>(-point));
    out += -point;
    return write_literal(out, digits, count);
  }
  const auto whole = static_cast<std::size_t>(point);
  if (whole >= count) {
    out = write_literal(out, digits, count);
    std::memset(out, '0', whole - count);
    out += whole - count;
    return write_literal(out, ".0", 2);
  }
  out = write_literal(out, digits, whole);
  *out++ = '.';
  return write_literal(out, digits + whole, count - whole);
}

}  // namespace torvane::text
