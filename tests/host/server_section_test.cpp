#include "host/server_section.h"

#include <gtest/gtest.h>

#include "protocol/codecs.h"

namespace halvane {
namespace {

constexpr std::string_view kSection = "server_cfg A";

// Each codec's switch, read and written under its key of the codec table,
// lands on that codec's number and on no other.
TEST(ServerSection, EachCodecSwitchMapsToItsOwnNumber) {
  for (const TCodecInfo& codec : kCodecs) {
    SCOPED_TRACE(codec.IniKey);
    TIniFile written("unused.ini");
    TServerSettings only_this_refused;
    only_this_refused.AllowCodec[codec.Number] = false;
    WriteServerSection(written, kSection, only_this_refused);
    for (const TCodecInfo& other : kCodecs) {
      EXPECT_EQ(written.ReadBool(kSection, other.IniKey, true), other.Number != codec.Number)
          << other.IniKey;
    }

    TIniFile hand_written("unused.ini");
    hand_written.WriteBool(kSection, codec.IniKey, false);
    TServerSettings read;
    ReadServerSection(hand_written, kSection, read);
    for (const TCodecInfo& other : kCodecs) {
      EXPECT_EQ(read.AllowCodec[other.Number], other.Number != codec.Number) << other.Name;
      EXPECT_EQ(read.CodecAllowed(other.Number), other.Number != codec.Number) << other.Name;
    }
  }
}

}  // namespace
}  // namespace halvane
