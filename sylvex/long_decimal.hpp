#pragma once

#include <cstddef>
#include <string_view>

namespace sylvex {

// Reads, correctly rounded, the long decimals that RAxML and others write for
// branch lengths ("0.10224100141475714332") at the start of `text`:
// unsigned, digits with at most one point, any number of digits, and not
// followed by a point or an exponent. The first 19 significant
// digits and the power of ten (at most 10^27 either way) go through x87
// extended precision, whose 64-bit significand holds both exactly, so the
// one rounding there errs by half a unit of its last bit; the result is kept
// only when that error, and what the digits past the 19th could add, cannot
// carry it across a point halfway between two doubles, so that rounding it
// to a double rounds the exact value. Returns the bytes read, or 0, leaving
// the number to the general converter; always 0 where long double is not
// the x87 format.
std::size_t read_long_decimal(std::string_view text, double& value) noexcept;

}  // namespace sylvex
