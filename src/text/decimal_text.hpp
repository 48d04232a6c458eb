#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace torvane::text {

// The longest texts the writers below produce: "-9223372036854775808" and
// "-2.2250738585072014e-308".
inline constexpr std::size_t max_integer_text = 20;
inline constexpr std::size_t max_real_text = 24;

namespace detail {

inline constexpr char digit_pairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

inline constexpr std::uint64_t powers_of_ten[] = {1ull,
                                                  10ull,
                                                  100ull,
                                                  1000ull,
                                                  10000ull,
                                                  100000ull,
                                                  1000000ull,
                                                  10000000ull,
                                                  100000000ull,
                                                  1000000000ull,
                                                  10000000000ull,
                                                  100000000000ull,
                                                  1000000000000ull,
                                                  10000000000000ull,
                                                  100000000000000ull,
                                                  1000000000000000ull,
                                                  10000000000000000ull,
                                                  100000000000000000ull,
                                                  1000000000000000000ull,
                                                  10000000000000000000ull};

// Digits of a value of 10 or more: log10 from the bit width (1233 / 4096 ~ log10 2), then one compare.
inline unsigned digit_count(std::uint64_t value) noexcept {
  const unsigned guess = (static_cast<unsigned>(std::bit_width(value)) * 1233) >> 12;
  return guess + (value >= powers_of_ten[guess]);
}

// Counts are mostly small: one and two digits take no division at all.
inline char* write_unsigned(char* out, std::uint64_t value) noexcept {
  if (value < 10) {
    *out = static_cast<char>('0' + value);
    return out + 1;
  }
  if (value < 100) {
    std::memcpy(out, digit_pairs + 2 * value, 2);
    return out + 2;
  }
  char* const end = out + digit_count(value);
  char* at = end;
  while (value >= 100) {
    const auto pair = static_cast<unsigned>(value % 100);
    value /= 100;
    at -= 2;
    std::memcpy(at, digit_pairs + 2 * pair, 2);
  }
  if (value >= 10) {
    std::memcpy(at - 2, digit_pairs + 2 * value, 2);
  } else {
    at[-1] = static_cast<char>('0' + value);
  }
  return end;
}

}  // namespace detail

// Writes `value` in decimal at `out` and returns the end of the text.
// Inline: the tables write millions of counts.
inline char* write_integer(char* out, std::int64_t value) noexcept {
  if (value < 0) {
    *out++ = '-';
    // Negated in unsigned arithmetic: the lowest value has no positive twin.
    return detail::write_unsigned(out, 0 - static_cast<std::uint64_t>(value));
  }
  return detail::write_unsigned(out, static_cast<std::uint64_t>(value));
}

// Writes `value` as Python's repr(float) does, and returns the end of the
// text: the shortest digits that read back as the same double, in fixed
// notation with at least one digit after the point ("3.0", "0.0001") while
// the decimal exponent is in [-5, 15], else in exponent notation with at
// least two exponent digits ("1e+16", "1.5e-05"); "nan", "inf", "-inf".
char* write_real(char* out, double value) noexcept;

// write_real for tables, where values repeat (the shares of small counts,
// 0.5, 1/3, ...): the text of each value is kept in a direct-mapped cache,
// and a value met again is copied instead of converted, several times
// faster. Where most values are new (path-length shares), the cache only
// costs: after its first `trial` lookups it stays in use only if at least
// half of them were found. One per thread: it is not safe to share.
class RealTexts {
 public:
  RealTexts();
  // As write_real, but it may write up to max_real_text bytes at `out`
  // whatever the length of the text.
  char* write(char* out, double value) noexcept;

 private:
  struct Entry {
    std::uint64_t bits;
    char text[max_real_text];
    std::uint8_t size;
  };
  static constexpr unsigned index_bits = 13;
  static constexpr std::size_t trial = 4096;
  std::vector<Entry> entries_;
  std::size_t lookups_ = 0;
  std::size_t misses_ = 0;
  bool cached_ = true;
};

}  // namespace torvane::text
