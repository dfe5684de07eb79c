#include "protocol/wire_string.h"

#include <gtest/gtest.h>

#include <vector>

namespace halvane {
namespace {

TEST(WireString, CutsPadsAndNeverReadsPastTheField) {
  std::vector<uint8_t> buf(40, 0xEE);
  WriteWireString(buf.data(), 2, 29, std::string(35, 'n'));
  EXPECT_EQ(buf[2], 29);
  EXPECT_EQ(ReadWireString(buf.data(), 2, 29), std::string(29, 'n'));
  EXPECT_EQ(buf[32], 0xEE);  // the field is exactly 30 bytes wide
  WriteWireString(buf.data(), 2, 29, "ab");
  EXPECT_EQ(buf[5], 0);  // the rest is zero-filled
  buf[2] = 200;          // a hostile length byte
  EXPECT_EQ(ReadWireString(buf.data(), 2, 29).size(), 29u);
}

}  // namespace
}  // namespace halvane
