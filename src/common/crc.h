#pragma once
// CRC-32 of IEEE 802.3 (the one of zlib and PNG), with the protocol's limits:
// an empty buffer gives 0, and a buffer longer than kCrcMaxLength is not
// processed and gives 0xFFFFFFFF. Thread-safe.

#include <cstddef>
#include <cstdint>

namespace halvane {

inline constexpr size_t kCrcMaxLength = 65521;

uint32_t CRC32(const uint8_t* data, size_t length);

}  // namespace halvane
