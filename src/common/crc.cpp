/*
 * Delegates to zlib's crc32, seeded with 0, after the protocol's empty and oversize checks.
 */
#include "common/crc.h"

#include <zlib.h>

namespace halvane {

uint32_t CRC32(const uint8_t* data, size_t length) {
  if (length == 0) return 0;
  if (length > kCrcMaxLength) return 0xFFFFFFFFu;
  return static_cast<uint32_t>(::crc32(0L, data, static_cast<uInt>(length)));
}

}  // namespace halvane
