/*
 * Checks CRC32, which takes a byte pointer and a length, against fixed expected values, and checks
 * its length limit. A zero length gives 0, and a length of 65522 gives 0xFFFFFFFF instead of a
 * checksum.
 */
#include "common/crc.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace halvane {
namespace {

uint32_t CrcOf(const std::string& text) {
  return CRC32(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

TEST(Crc32, KnownVectors) {
  struct Case {
    std::string input;
    uint32_t expected;
  };
  const Case cases[] = {
      {"123456789", 0xCBF43926u},
      {"a", 0xE8B7BE43u},
      {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
      {std::string(32, '\0'), 0x190A55ADu},
  };
  for (const Case& c : cases) EXPECT_EQ(CrcOf(c.input), c.expected) << c.input.size();
}

TEST(Crc32, LengthLimits) {
  std::vector<uint8_t> data(65522, 0x5A);
  EXPECT_EQ(CRC32(data.data(), 0), 0u);
  // 65522 bytes is past the limit, so the sentinel comes back; one byte less is still read in full
  // and differs from a byte less again.
  EXPECT_EQ(CRC32(data.data(), 65522), 0xFFFFFFFFu);
  // The largest processed length is a real CRC, not the sentinel.
  EXPECT_NE(CRC32(data.data(), 65521), 0xFFFFFFFFu);
  EXPECT_NE(CRC32(data.data(), 65521), CRC32(data.data(), 65520));
}

}  // namespace
}  // namespace halvane
