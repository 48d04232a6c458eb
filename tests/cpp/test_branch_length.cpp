/*
 * Pins parse_branch_length to exact doubles, down to the sign of zero, and to one kind of failure.
 * The table tests pass a text and its expected value to expect_same_double, while the refusal
 * tests catch sylvex::InternalError and look into its message. The last test has no table: it
 * builds 40000 long decimals from a seeded generator and takes strtod's answer for each as the
 * expected value.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "sylvex/branch_length.hpp"
#include "sylvex/internal_error.hpp"

using sylvex::parse_branch_length;

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

// Compares bit patterns, so that -0.0 and 0.0 differ.
void expect_same_double(const std::string& text, double expected) {
  const double got = parse_branch_length(text);
  // With == on doubles, a result of +0.0 would pass for "-0". A NaN has many bit patterns, so the
  // NaN texts are checked without this helper.
  EXPECT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(expected))
      << "\"" << text << "\" gave " << got << ", expected " << expected;
}

}  // namespace

TEST(BranchLength, PlainDecimalsRoundCorrectly) {
  // 9007199254740993 is 2^53 + 1, midway between ...992 and ...994, and goes to the even
  // significand, ...992; 9007199254740995 is midway between ...994 and ...996 and goes up. A zero
  // with a huge exponent must stay 0 and not overflow.
  const std::pair<const char*, double> cases[] = {
      {"1", 1.0},
      {"+1", 1.0},
      {"-1", -1.0},
      {"1e-3", 0.001},
      {".5", 0.5},
      {"1.", 1.0},
      {"+.5", 0.5},
      {"1.e2", 100.0},
      {"1E+2", 100.0},
      {"0.1", 0.1},
      {"000123.4500", 123.45},
      {"-0", -0.0},
      {"0e999999999999999999999", 0.0},
      {"9007199254740993", 9007199254740992.0},  // halfway: ties to even
      {"9007199254740995", 9007199254740996.0},
      {"2.2250738585072011e-308", 2.2250738585072011e-308},
      {"1.7976931348623157e308", 1.7976931348623157e308},
      {"0.30000000000000001665334536937734810635447502136230468750000000000001", 0.30000000000000004},
      {"4.9406564584124654e-324", std::numeric_limits<double>::denorm_min()},
      {"1e-310", 1e-310},
      {"2.4703282292062328e-324", std::numeric_limits<double>::denorm_min()},  // just above half of it
  };
  for (const auto& [text, expected] : cases) expect_same_double(text, expected);
}

TEST(BranchLength, OutOfRangeSaturatesWithSign) {
  // The integer split over three literals is 2^1024, just past the range of a double. The exponent
  // in the third row does not fit 64 bits, so it has to saturate and not wrap around. Zeros behind
  // the point count against the exponent, yet with e400 the value is still infinite.
  const std::pair<const char*, double> cases[] = {
      {"1e309", inf},
      {"-1e309", -inf},
      {"+1e99999999999999999999999", inf},
      {"1797693134862315807937289714053034150799341327710", 1.797693134862315807937289714053034150799341327710e48},
      {"179769313486231590772930519078902473361797697894230657273430081157732675805500963132708477322407536021120113879"
       "871393357658789768814416622492847430639474124377767893424865485276302219601246094119453082952085005768838150682"
       "342462881473913110540827237163350510684586298239947245938479716304835356329624224137216",
       inf},
      {"1e-400", 0.0},
      {"-1e-400", -0.0},
      {"2.4703282292062327e-324", 0.0},  // just below half of the smallest subnormal
      {"0.000000000000000000000000000000000000000000000000001e-300", 0.0},
      {"0.000000000000000000000000000000000000000000000000001e400", inf},
      {"-.0000001e-99999999999999", -0.0},
  };
  for (const auto& [text, expected] : cases) expect_same_double(text, expected);
}

TEST(BranchLength, WordsInAnyCase) {
  for (const char* text : {"inf", "INF", "Infinity", "+iNfInItY"}) expect_same_double(text, inf);
  for (const char* text : {"-inf", "-INFINITY"}) expect_same_double(text, -inf);
  for (const char* text : {"nan", "NaN", "+NAN"}) {
    const double value = parse_branch_length(text);
    // Only the kind and the sign are compared; the payload bits of the NaN are left open.
    EXPECT_TRUE(std::isnan(value) && !std::signbit(value)) << text;
  }
  const double negative_nan = parse_branch_length("-nan");
  EXPECT_TRUE(std::isnan(negative_nan) && std::signbit(negative_nan));
}

TEST(BranchLength, AnythingOutsideTheGrammarFails) {
  // The whole text has to match: strtod would skip the blank in " 1", stop early in "1f" and read
  // "0x10" as 16, but here each of them fails.
  for (const char* text :
       {"",         "+",     "-",       ".",         "+.",  "e5",  ".e5",  "1e",    "1e+",   "1e-",   "1.2.3",
        "1..",      " 1",    "1 ",      "1:2",       "++1", "+-1", "--1",  "1_000", "1,5",   "0x1p3", "0x10",
        "nan(123)", "nan()", "infinit", "infinityy", "in",  "na",  "nana", "x",     "1e5.0", "1f",    "١"}) {
    try {
      (void)parse_branch_length(text);
      ADD_FAILURE() << "\"" << text << "\" should be rejected";
    } catch (const sylvex::InternalError& error) {
      EXPECT_NE(error.message().find("Invalid floating-point number"), std::string::npos);
    }
  }
}

TEST(BranchLength, LongTextsAreShortenedInTheMessage) {
  const std::string text(1000, 'x');
  try {
    (void)parse_branch_length(text);
    FAIL();
  } catch (const sylvex::InternalError& error) {
    // The bound is far below the 1000 characters of the input, so the message cannot quote the
    // text in full.
    EXPECT_LT(error.message().size(), 200u);
  }
}

// Long decimals (as RAxML writes them) take a path of their own through
// extended precision; strtod is correctly rounded and says what they must
// give, for random ones and for decimals next to points halfway between
// doubles, where a careless path rounds twice. A fixed seed, printed, so
// that a failure reproduces.
TEST(BranchLength, LongDecimalsRoundLikeStrtod) {
  const unsigned seed = 20260101;
  std::printf("long decimal seed %u\n", seed);
  std::mt19937_64 random(seed);
  std::vector<std::string> texts;
  for (int i = 0; i < 20000; ++i) {
    std::string text = std::to_string(random() % 1000) + ".";
    // Gives 15 to 26 digits behind the point.
    const int digits = 15 + static_cast<int>(random() % 12);
    for (int k = 0; k < digits; ++k) text += static_cast<char>('0' + random() % 10);
    // Every third text keeps only its fraction, moved four places down: "12.345..." becomes
    // "0.0000345...".
    texts.push_back(i % 3 == 0 ? "0.0000" + text.substr(text.find('.') + 1) : text);
  }
  for (int i = 0; i < 20000; ++i) {
    // Near the midpoint of a double and the next one, written with 17 to 26 digits.
    const double low = std::ldexp(static_cast<double>(random() >> 11), -static_cast<int>(random() % 80));
    // A midpoint needs one bit more than a double has, hence the sum in long double.
    const long double middle = (static_cast<long double>(low) + std::nextafter(low, inf)) / 2;
    char text[64];
    // The value is at most 2^53, so the longest text has 16 digits, the point and 26 decimals: 43
    // characters, which fit the buffer.
    std::snprintf(text, sizeof text, "%.*Lf", 17 + static_cast<int>(random() % 10), middle);
    texts.emplace_back(text);
  }
  for (const std::string& text : texts) expect_same_double(text, std::strtod(text.c_str(), nullptr));
}
