#include "sylvex/short_decimal.hpp"

namespace sylvex::detail {
namespace {

// Appends the decimal digits from p on to `mantissa` (modulo 2^64) and moves
// p past them, eight at a time while eight bytes remain. Stops early, inside
// the run, once more than `budget` digits are read: the caller refuses such
// numbers, and lengths written with twenty digits are common.
void read_digit_run(const char*& p, const char* end, std::uint64_t& mantissa, std::ptrdiff_t budget) noexcept {
  static constexpr std::uint64_t powers_of_ten[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};
  const char* const first = p;
  if constexpr (std::endian::native == std::endian::little) {
    while (end - p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, 8);
      const std::uint64_t not_digit = non_digit_bytes(word);
      const int count = not_digit == 0 ? 8 : std::countr_zero(not_digit) / 8;
      if (count == 0) return;
      mantissa = mantissa * powers_of_ten[count] + digits_value(word, count);
      p += count;
      if (count < 8 || p - first > budget) return;
    }
  }
  for (; p != end && static_cast<unsigned char>(*p - '0') < 10 && p - first <= budget; ++p) {
    mantissa = mantissa * 10 + static_cast<unsigned char>(*p - '0');
  }
}

}  // namespace

}  // namespace sylvex::detail

namespace sylvex {

std::size_t read_short_decimal(std::string_view text, double& value) noexcept {
  if (const std::size_t read = read_one_word_decimal(text, value)) return read;
  // Arithmetic carried in wider registers (x87) would round twice.
  if constexpr (FLT_EVAL_METHOD != 0) return 0;
  static constexpr double powers_of_ten[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                             1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  constexpr std::uint64_t exact_limit = std::uint64_t{1} << 53;
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  const char* p = begin;
  const bool negative = p != end && *p == '-';
  if (p != end && (*p == '-' || *p == '+')) ++p;
  // Past 19 digits the mantissa may wrap; such texts are refused below.
  std::uint64_t mantissa = 0;
  constexpr std::ptrdiff_t max_digits = 19;
  const auto read_digits = [&p, end, &mantissa](std::ptrdiff_t budget) {
    const char* const first = p;
    detail::read_digit_run(p, end, mantissa, budget);
    return p - first;
  };
  std::ptrdiff_t digits = read_digits(max_digits);
  std::ptrdiff_t exponent = 0;
  if (p != end && *p == '.' && digits <= max_digits) {
    ++p;
    const std::ptrdiff_t fraction = read_digits(max_digits - digits);
    digits += fraction;
    exponent = -fraction;
  }
  if (digits == 0 || digits > max_digits) return 0;
  if (p != end && (*p == 'e' || *p == 'E')) {
    ++p;
    const bool negative_exponent = p != end && *p == '-';
    if (p != end && (*p == '-' || *p == '+')) ++p;
    std::ptrdiff_t written = 0;
    const char* const first = p;
    for (; p != end && p - first < 4 && static_cast<unsigned char>(*p - '0') < 10; ++p) {
      written = written * 10 + (*p - '0');
    }
    if (p == first || p - first > 3) return 0;
    exponent += negative_exponent ? -written : written;
  }
  if (mantissa > exact_limit || exponent < -22 || exponent > 22) return 0;
  const auto exact = static_cast<double>(mantissa);
  const double magnitude = exponent < 0 ? exact / powers_of_ten[-exponent] : exact * powers_of_ten[exponent];
  value = negative ? -magnitude : magnitude;
  return static_cast<std::size_t>(p - begin);
}

}  // namespace sylvex
