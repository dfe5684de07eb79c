/*
 * Checks conversion between double and the 10-byte x87 extended format in both directions. It
 * covers exact values and their byte images, round-to-nearest-even, overflow to infinity,
 * underflow to zero and NaNs. Where the compiler's long double is that format, it also checks
 * agreement with hardware on random inputs. Ext builds a byte image from its two fields, and Bits
 * and FromBits convert doubles to and from raw bits so every comparison is bit for bit.
 */
#include "persistence/extended_float.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace halvane {
namespace {

// Bytes 0 to 7 hold the 64-bit significand, low byte first, with the integer bit at bit 63; bytes
// 8 and 9 hold the sign in bit 15 and the 15-bit exponent, biased by 16383, so Ext(0x3FFF,
// 0x8000000000000000) is 1.0.
TExtended Ext(uint16_t sign_exponent, uint64_t significand) {
  TExtended out{};
  for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(significand >> (8 * i));
  out[8] = static_cast<uint8_t>(sign_exponent);
  out[9] = static_cast<uint8_t>(sign_exponent >> 8);
  return out;
}

// Comparing raw bits tells 0.0 from -0.0, which compare equal as doubles.
uint64_t Bits(double d) {
  uint64_t b;
  std::memcpy(&b, &d, 8);
  return b;
}

double FromBits(uint64_t b) {
  double d;
  std::memcpy(&d, &b, 8);
  return d;
}

TEST(ExtendedFloat, ExactValuesBothWays) {
  struct Case {
    const char* what;
    double value;
    TExtended bytes;
  };
  const Case cases[] = {
      {"one", 1.0, Ext(0x3FFF, 0x8000000000000000)},
      {"-2.5", -2.5, Ext(0xC000, 0xA000000000000000)},
      {"zero", 0.0, Ext(0x0000, 0)},
      {"negative zero", -0.0, Ext(0x8000, 0)},
      {"a date-time", 45000.5, Ext(0x400E, 0xAFC8800000000000)},
      {"infinity", std::numeric_limits<double>::infinity(), Ext(0x7FFF, 0x8000000000000000)},
      {"-infinity", -std::numeric_limits<double>::infinity(), Ext(0xFFFF, 0x8000000000000000)},
      {"largest double", std::numeric_limits<double>::max(), Ext(0x43FE, 0xFFFFFFFFFFFFF800)},
      {"smallest normal", std::numeric_limits<double>::min(), Ext(0x3C01, 0x8000000000000000)},
      {"smallest subnormal", FromBits(1), Ext(0x3BCD, 0x8000000000000000)},
      {"largest subnormal", FromBits(0x000FFFFFFFFFFFFF), Ext(0x3C00, 0xFFFFFFFFFFFFF000)},
  };
  // Each case is checked both ways, so every listed value must be exact in the extended format and
  // come back unchanged.
  for (const Case& c : cases) {
    EXPECT_EQ(DoubleToExtended(c.value), c.bytes) << c.what;
    EXPECT_EQ(Bits(ExtendedToDouble(c.bytes)), Bits(c.value)) << c.what;
  }
}

TEST(ExtendedFloat, RoundsToNearestEvenAndSaturates) {
  const double kMinSub = FromBits(1);
  const double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* what;
    TExtended bytes;
    double expected;
  };
  // A double keeps the top 53 of the 64 significand bits, so the low 11 bits (mask 0x7FF) are
  // dropped and 0x400 among them is exactly half a unit; on a tie the even neighbour wins: after
  // 0x...400 the kept last bit is 0 and 1.0 stays, after 0x...C00 it is 1 and the value rounds up
  // by 2^-51.
  const Case cases[] = {
      {"tie, even stays", Ext(0x3FFF, 0x8000000000000400), 1.0},
      {"tie, odd rounds up", Ext(0x3FFF, 0x8000000000000C00), 1.0 + std::ldexp(1.0, -51)},
      {"above half rounds up", Ext(0x3FFF, 0x8000000000000401), 1.0 + std::ldexp(1.0, -52)},
      {"below half rounds down", Ext(0x3FFF, 0x80000000000003FF), 1.0},
      {"carry into the exponent", Ext(0x3FFF, 0xFFFFFFFFFFFFFC00), 2.0},
      {"beyond the range", Ext(0x43FF, 0x8000000000000000), kInf},
      {"rounds up past the largest", Ext(0x43FE, 0xFFFFFFFFFFFFFC00), kInf},
      {"negative beyond the range", Ext(0xC3FF, 0x8000000000000000), -kInf},
      {"half the smallest subnormal", Ext(0x3BCC, 0x8000000000000000), 0.0},
      {"just above that half", Ext(0x3BCC, 0x8000000000000001), kMinSub},
      {"subnormal tie, odd", Ext(0x3BCD, 0xC000000000000000), 2 * kMinSub},
      {"subnormal into the smallest normal", Ext(0x3C00, 0xFFFFFFFFFFFFFC00),
       std::numeric_limits<double>::min()},
      {"far below", Ext(0x0001, 0x8000000000000000), 0.0},
      {"extended denormal", Ext(0x8000, 0x0000000000000001), -0.0},
      {"unnormal reads as its value", Ext(0x4000, 0x4000000000000000), 1.0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Bits(ExtendedToDouble(c.bytes)), Bits(c.expected)) << c.what;
  }
  // An all-ones exponent with more than the bare integer bit is a NaN, even when the payload sits
  // below the bits a double keeps.
  EXPECT_TRUE(std::isnan(ExtendedToDouble(Ext(0x7FFF, 0xC000000000000000))));
  EXPECT_TRUE(std::isnan(ExtendedToDouble(Ext(0xFFFF, 0x8000000000000001))));  // tiny payload
  EXPECT_TRUE(std::isnan(ExtendedToDouble(DoubleToExtended(std::nan("")))));
}

// Where the compiler's long double is the x87 format, the hardware conversion
// is an independent judge of both directions.
TEST(ExtendedFloat, AgreesWithX87Hardware) {
  // A 64-bit significand marks the x87 format; without it there is no hardware reference.
  if (std::numeric_limits<long double>::digits != 64) GTEST_SKIP() << "no x87 long double";
  std::mt19937_64 random(20240611);
  for (int i = 0; i < 200000; ++i) {
    double d = FromBits(random());
    if (std::isnan(d)) continue;
    long double wide = d;
    TExtended expected{};
    // The x87 value occupies the first 10 bytes of the long double, in the layout Ext builds.
    std::memcpy(expected.data(), &wide, 10);
    ASSERT_EQ(DoubleToExtended(d), expected) << std::hexfloat << d;
  }
  for (int i = 0; i < 200000; ++i) {
    uint64_t significand = random() | (uint64_t{1} << 63);
    // Exponents around the double range, where rounding and limits happen.
    uint16_t exponent = static_cast<uint16_t>(16383 - 1100 + random() % 2200);
    // One input in eight is made exact and one in eight an exact tie, cases that random bits would
    // almost never produce.
    if (i % 8 == 0) significand &= ~uint64_t{0x7FF};                         // exact
    if (i % 8 == 1) significand = (significand & ~uint64_t{0x7FF}) | 0x400;  // a tie
    if (random() & 1) exponent |= 0x8000;
    TExtended bytes = Ext(exponent, significand);
    long double wide = 0;
    std::memcpy(&wide, bytes.data(), 10);
    double expected = static_cast<double>(wide);
    ASSERT_EQ(Bits(ExtendedToDouble(bytes)), Bits(expected))
        << std::hex << exponent << " " << significand;
  }
}

}  // namespace
}  // namespace halvane
