#include "web/web_commands.h"

#include <gtest/gtest.h>

#include <string>

#include "protocol/codecs.h"
#include "voice/server_record.h"

namespace halvane {
namespace {

// Each codec's box alone allows that codec and no other, whatever was
// allowed before; a box that came with another value than "1" is off.
TEST(SettingsForm, EachCodecsBoxAllowsExactlyThatCodec) {
  for (const TCodecInfo& codec : kCodecs) {
    for (const char* value : {"1", "yes"}) {
      TRequestParams form;
      form.Add("CODEC" + std::string(codec.WebKey), value);
      TServerSettings settings;
      settings.AllowCodec.fill(true);
      ChangeSettings(form, settings);
      for (const TCodecInfo& other : kCodecs) {
        EXPECT_EQ(settings.AllowCodec[other.Number],
                  other.Number == codec.Number && std::string(value) == "1")
            << "box of " << codec.Name << " = " << value << ", codec " << other.Name;
      }
    }
  }
}

}  // namespace
}  // namespace halvane
