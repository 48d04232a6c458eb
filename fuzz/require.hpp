#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace torvane_fuzz {

// A failed invariant aborts, which libFuzzer records as a crash together
// with the input that caused it.
inline void require(bool holds, const char* what, unsigned line = __builtin_LINE(),
                    const char* file = __builtin_FILE()) {
  if (holds) return;
  std::fprintf(stderr, "%s:%u: invariant violated: %s\n", file, line, what);
  std::abort();
}

// Equal bit for bit, so that NaN equals NaN and 0.0 differs from -0.0.
inline bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

inline bool same_value(double a, double b) { return a == b || (a != a && b != b); }

// Equal bit for bit, except that any NaN equals any NaN: the sign and
// payload of a NaN that arithmetic produces are not kept by the compiler.
inline bool same_number(double a, double b) { return (a != a && b != b) || same_bits(a, b); }

}  // namespace torvane_fuzz
