#include "persistence/extended_float.h"

#include <bit>
#include <cstring>

#include "common/little_endian.h"

namespace halvane {

namespace {

constexpr int kExtendedBias = 16383;
constexpr int kDoubleBias = 1023;
constexpr uint64_t kIntegerBit = uint64_t{1} << 63;
constexpr uint64_t kDoubleFraction = (uint64_t{1} << 52) - 1;
constexpr uint64_t kDoubleSign = uint64_t{1} << 63;

double FromBits(uint64_t bits) {
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

TExtended Pack(bool negative, int exponent, uint64_t significand) {
  TExtended out{};
  PutU64(out.data(), 0, significand);
  PutU16(out.data(), 8, static_cast<uint16_t>((negative ? 0x8000 : 0) | (exponent & 0x7FFF)));
  return out;
}

// significand >> shift, rounded to nearest with ties to even.
uint64_t ShiftRoundEven(uint64_t significand, int shift) {
  if (shift <= 0) return significand;
  if (shift > 64) return 0;  // below half of the last place
  uint64_t kept = shift == 64 ? 0 : significand >> shift;
  uint64_t half = uint64_t{1} << (shift - 1);
  uint64_t rest = shift == 64 ? significand : significand & ((uint64_t{1} << shift) - 1);
  if (rest > half || (rest == half && (kept & 1))) ++kept;
  return kept;
}

}  // namespace

TExtended DoubleToExtended(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  const bool negative = (bits & kDoubleSign) != 0;
  const int exponent = static_cast<int>((bits >> 52) & 0x7FF);
  const uint64_t fraction = bits & kDoubleFraction;

  if (exponent == 0x7FF) {  // infinity or NaN: top exponent, integer bit set
    return Pack(negative, 0x7FFF, kIntegerBit | (fraction << 11));
  }
  if (exponent == 0) {
    if (fraction == 0) return Pack(negative, 0, 0);
    // A subnormal double is a normal extended number: normalise it.
    int zeros = std::countl_zero(fraction);
    int unbiased = -1074 + 63 - zeros;
    return Pack(negative, unbiased + kExtendedBias, fraction << zeros);
  }
  return Pack(negative, exponent - kDoubleBias + kExtendedBias, kIntegerBit | (fraction << 11));
}

double ExtendedToDouble(const TExtended& value) {
  uint64_t significand = GetU64(value.data(), 0);
  const uint16_t top = GetU16(value.data(), 8);
  const bool negative = (top & 0x8000) != 0;
  const int exponent = top & 0x7FFF;
  const uint64_t sign = negative ? kDoubleSign : 0;

  if (exponent == 0x7FFF) {
    uint64_t payload = significand & ~kIntegerBit;
    if (payload == 0) return FromBits(sign | (uint64_t{0x7FF} << 52));  // infinity
    uint64_t fraction = payload >> 11;
    if (fraction == 0) fraction = uint64_t{1} << 51;  // keep it a NaN
    return FromBits(sign | (uint64_t{0x7FF} << 52) | fraction);
  }
  if (significand == 0) return FromBits(sign);

  // value = significand * 2^(exponent - bias - 63); a zero exponent field
  // means the same scale as exponent 1 (denormals and pseudo-denormals).
  int scale = (exponent == 0 ? 1 : exponent) - kExtendedBias;
  int zeros = std::countl_zero(significand);
  significand <<= zeros;
  int unbiased = scale - zeros;  // value = 1.xxx * 2^unbiased

  if (unbiased > kDoubleBias) return FromBits(sign | (uint64_t{0x7FF} << 52));
  if (unbiased >= -1022) {
    uint64_t rounded = ShiftRoundEven(significand, 11);  // 53 bits
    if (rounded == (uint64_t{1} << 53)) {
      rounded >>= 1;
      ++unbiased;
      if (unbiased > kDoubleBias) return FromBits(sign | (uint64_t{0x7FF} << 52));
    }
    uint64_t biased = static_cast<uint64_t>(unbiased + kDoubleBias);
    return FromBits(sign | (biased << 52) | (rounded & kDoubleFraction));
  }
  // Subnormal result: value = rounded * 2^-1074. A carry into bit 52 yields the
  // smallest normal number, which the same bit pattern expresses.
  int shift = 63 - (unbiased + 1074);
  return FromBits(sign | ShiftRoundEven(significand, shift));
}

}  // namespace halvane
