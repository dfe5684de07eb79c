#pragma once
// Conversion between IEEE doubles and the 80-bit extended-precision format of
// the x87 (10 bytes, little-endian: a 64-bit significand with an explicit
// integer bit, then 15 exponent bits biased by 16383 and the sign bit).
//
// The database file keeps floats in that format. The conversions work on the
// bits alone, so they give the same result on every processor and compiler,
// whatever `long double` is there. Pure functions; thread-safe.

#include <array>
#include <cstdint>

namespace halvane {

using TExtended = std::array<uint8_t, 10>;

// Every double has an exact extended form (infinities and NaNs included; a
// NaN keeps its sign and the top 52 bits of its payload).
TExtended DoubleToExtended(double value);

// Rounds to the nearest double, ties to even: values beyond the double range
// become infinities, values below half the smallest subnormal become zeros
// with their sign. An integer bit that is clear in a non-zero exponent (an
// "unnormal", which the x87 itself refuses) is read as the number its bits
// describe; NaNs stay NaNs.
double ExtendedToDouble(const TExtended& value);

}  // namespace halvane
