#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace torvane::text {

// The longest texts the writers below produce: "-9223372036854775808" and
// "-2.2250738585072014e-308".
inline constexpr std::size_t max_integer_text = 20;
inline constexpr std::size_t max_real_text = 24;

// Writes `value` in decimal at `out` and returns the end of the text.
char* write_integer(char* out, std::int64_t value) noexcept;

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
