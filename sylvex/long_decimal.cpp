#include "sylvex/long_decimal.hpp"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "sylvex/short_decimal.hpp"

namespace sylvex {
namespace {

constexpr bool extended_precision =
    std::numeric_limits<long double>::digits == 64 && LDBL_MANT_DIG == 64 && std::endian::native == std::endian::little;

std::uint64_t load_word(const char* p) noexcept {
  std::uint64_t word;
  std::memcpy(&word, p, 8);
  return word;
}

// Where the run of digits from p ends.
const char* end_of_digits(const char* p, const char* end) noexcept {
  for (; end - p >= 8; p += 8) {
    const std::uint64_t not_digit = detail::non_digit_bytes(load_word(p));
    if (not_digit != 0) return p + std::countr_zero(not_digit) / 8;
  }
  while (p != end && static_cast<unsigned char>(*p - '0') < 10) ++p;
  return p;
}

// Where the run of '0' bytes from p ends (at most at `end`).
const char* end_of_zeros(const char* p, const char* end, const char* readable_end) noexcept {
  for (; readable_end - p >= 8 && p < end; p += 8) {
    const std::uint64_t not_zero = load_word(p) ^ 0x3030303030303030ull;
    if (not_zero != 0) return std::min(end, p + std::countr_zero(not_zero) / 8);
  }
  while (p < end && *p == '0') ++p;
  return std::min(p, end);
}

// Appends up to `room` digits of the run [p, end) to `significand`, eight
// at a time and the rest with one word load where the text allows it;
// returns how many.
std::size_t take_digits(const char* p, const char* end, const char* readable_end, std::uint64_t& significand,
                        std::size_t room) noexcept {
  const std::size_t count = std::min(room, static_cast<std::size_t>(end - p));
  std::size_t taken = 0;
  for (; count - taken >= 8; taken += 8)
    significand = significand * 100000000 + detail::digits_value(load_word(p + taken), 8);
  static constexpr std::uint64_t powers_of_ten[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};
  const std::size_t left = count - taken;
  if (left != 0 && readable_end - (p + taken) >= 8) {
    significand =
        significand * powers_of_ten[left] + detail::digits_value(load_word(p + taken), static_cast<int>(left));
    return count;
  }
  for (; taken < count; ++taken) significand = significand * 10 + static_cast<unsigned char>(p[taken] - '0');
  return count;
}

bool all_zeros(const char* p, const char* end) noexcept {
  for (; end - p >= 8; p += 8) {
    if (load_word(p) != 0x3030303030303030ull) return false;
  }
  for (; p != end; ++p) {
    if (*p != '0') return false;
  }
  return true;
}

}  // namespace

std::size_t read_long_decimal(std::string_view text, double& value) noexcept {
  if constexpr (!extended_precision) {
    return 0;
  } else {
    const char* const begin = text.data();
    const char* const readable_end = begin + text.size();
    const char* const integer_end = end_of_digits(begin, readable_end);
    const char* fraction = integer_end;
    const char* fraction_end = integer_end;
    if (integer_end != readable_end && *integer_end == '.') {
      fraction = integer_end + 1;
      fraction_end = end_of_digits(fraction, readable_end);
    }
    if (integer_end == begin && fraction_end == fraction) return 0;
    // What follows must end the number: an exponent, or a second point, is
    // the general converter's.
    if (fraction_end != readable_end) {
      const char next = *fraction_end;
      if (next == '.' || next == 'e' || next == 'E') return 0;
    }
    const auto read = static_cast<std::size_t>(fraction_end - begin);

    // The digits run on from the integer part into the fraction; the first 19
    // significant ones make the significand, whose last digit's place is the
    // power of ten.
    constexpr std::size_t kept_digits = 19;
    const char* const first = end_of_zeros(begin, integer_end, readable_end);
    const char* const first_fraction =
        first == integer_end ? end_of_zeros(fraction, fraction_end, readable_end) : fraction;
    std::uint64_t significand = 0;
    const std::size_t from_integer = take_digits(first, integer_end, readable_end, significand, kept_digits);
    const std::size_t from_fraction =
        take_digits(first_fraction, fraction_end, readable_end, significand, kept_digits - from_integer);
    if (significand == 0) {
      value = 0.0;
      return read;
    }
    const auto exponent = static_cast<int>(integer_end - first) - static_cast<int>(from_integer) -
                          static_cast<int>(first_fraction - fraction) - static_cast<int>(from_fraction);
    if (exponent < -27 || exponent > 27) return 0;
    // The digits cut off add less than one unit in the significand's last place,
    // at most 10^-18 of it: about 18 units of the extended format's last bit.
    const bool cut =
        !all_zeros(first + from_integer, integer_end) || !all_zeros(first_fraction + from_fraction, fraction_end);
    const int margin = cut ? 32 : 1;

    static constexpr long double powers_of_ten[] = {
        1e0L,  1e1L,  1e2L,  1e3L,  1e4L,  1e5L,  1e6L,  1e7L,  1e8L,  1e9L,  1e10L, 1e11L, 1e12L, 1e13L,
        1e14L, 1e15L, 1e16L, 1e17L, 1e18L, 1e19L, 1e20L, 1e21L, 1e22L, 1e23L, 1e24L, 1e25L, 1e26L, 1e27L};
    // Both factors are exact: the significand is below 2^64, and 10^27 = 2^27 × 5^27 with 5^27 below 2^63.
    const auto exact = static_cast<long double>(significand);
    const long double x = exponent < 0 ? exact / powers_of_ten[-exponent] : exact * powers_of_ten[exponent];
    // The rounding to a double, and how far it moved: exact in extended precision.
    const double rounded = static_cast<double>(x);
    const long double moved = std::fabs(x - static_cast<long double>(rounded));
    const auto rounded_bits = std::bit_cast<std::uint64_t>(rounded);
    constexpr std::uint64_t exponent_bits = 0x7FF0000000000000ull;
    // A power of two has a closer neighbour below than above; leave it to the converter.
    if ((rounded_bits & ~exponent_bits) == 0) return 0;
    // The spacing of doubles here, 2^-52 of the binade; its 1/2048 is a unit of the extended format's last bit.
    const double spacing = std::bit_cast<double>((rounded_bits & exponent_bits) - (std::uint64_t{52} << 52));
    // Too near the point halfway to the next double for the error to be sure not to cross it.
    if (std::fabs(2 * moved - spacing) <= static_cast<long double>(margin) * spacing / 1024) return 0;
    value = rounded;
    return read;
  }
}

}  // namespace sylvex
