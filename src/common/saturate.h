#pragma once
// A counter wider than the field it is reported in goes out as the field's
// largest value instead of wrapping to a small one (byte counts of a long
// running server in 32-bit statistics fields); a negative one as 0.

#include <cstdint>
#include <limits>
#include <type_traits>

namespace halvane {

template <class T>
constexpr uint32_t SaturateU32(T value) {
  static_assert(std::is_integral_v<T>);
  if constexpr (std::is_signed_v<T>) {
    if (value < 0) return 0;
  }
  constexpr auto kMax = std::numeric_limits<uint32_t>::max();
  if (static_cast<std::make_unsigned_t<T>>(value) > kMax) return kMax;
  return static_cast<uint32_t>(value);
}

}  // namespace halvane
