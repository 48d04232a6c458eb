#include "text/decimal_text.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

namespace torvane::text {
namespace {

char* write_literal(char* out, const char* text, std::size_t size) noexcept {
  std::memcpy(out, text, size);
  return out + size;
}

}  // namespace

char* write_real(char* out, double value) noexcept {
  if (std::isnan(value)) return write_literal(out, "nan", 3);
  if (std::isinf(value)) return value > 0 ? write_literal(out, "inf", 3) : write_literal(out, "-inf", 4);
  if (value == 0) return std::signbit(value) ? write_literal(out, "-0.0", 4) : write_literal(out, "0.0", 3);
  // The shortest round-trip digits, as d[.ddd]e±XX: the same digits Python's
  // repr chooses (the shortest, and of those the nearest to the value).
  char scientific[max_real_text + 8];
  char* const end = std::to_chars(scientific, scientific + sizeof scientific, value, std::chars_format::scientific).ptr;
  // The exponent has two or three digits after its sign.
  char* mark = end - 4;
  if (*mark != 'e') --mark;
  int exponent = (mark[2] - '0') * 10 + (mark[3] - '0');
  if (mark + 4 < end) exponent = exponent * 10 + (mark[4] - '0');
  if (mark[1] == '-') exponent = -exponent;
  // Python switches to exponent notation below 1e-4 and from 1e16 on.
  if (exponent < -4 || exponent >= 16)
    return write_literal(out, scientific, static_cast<std::size_t>(end - scientific));

  const char* lead = scientific;
  if (*lead == '-') *out++ = *lead++;
  // The digits are lead[0] and, after a point, lead[2, mark).
  const char* fraction = lead[1] == '.' ? lead + 2 : mark;
  const auto fraction_size = static_cast<std::size_t>(mark - fraction);
  if (exponent < 0) {
    // 0.000ddd: at most four zeros.
    std::memcpy(out, "0.0000", 6);
    out += 1 - exponent;
    *out++ = lead[0];
    return write_literal(out, fraction, fraction_size);
  }
  *out++ = lead[0];
  const auto whole = static_cast<std::size_t>(exponent);  // digits of the fraction before the point
  if (whole >= fraction_size) {
    out = write_literal(out, fraction, fraction_size);
    std::memset(out, '0', whole - fraction_size);
    out += whole - fraction_size;
    return write_literal(out, ".0", 2);
  }
  out = write_literal(out, fraction, whole);
  *out++ = '.';
  return write_literal(out, fraction + whole, fraction_size - whole);
}

// Every key starts as a NaN's bits, and NaNs never reach the cache.
RealTexts::RealTexts() : entries_(std::size_t{1} << index_bits, Entry{~std::uint64_t{0}, {}, 0}) {}

char* RealTexts::write(char* out, double value) noexcept {
  const auto bits = std::bit_cast<std::uint64_t>(value);
  if (bits == 0) return write_literal(out, "0.0", 3);  // the commonest value of all
  if (!cached_ || std::isnan(value)) return write_real(out, value);
  Entry& entry = entries_[(bits * 0x9E3779B97F4A7C15ull) >> (64 - index_bits)];
  if (entry.bits != bits) {
    entry.bits = bits;
    entry.size = static_cast<std::uint8_t>(write_real(entry.text, value) - entry.text);
    ++misses_;
  }
  if (++lookups_ == trial) cached_ = 2 * misses_ <= trial;
  std::memcpy(out, entry.text, max_real_text);
  return out + entry.size;
}

}  // namespace torvane::text
