// Many logins at once on the manual clock: whatever the server queues for a
// newcomer while its login reply still waits (the arrival of another player,
// a voice frame), the reply is the first datagram the newcomer gets.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "protocol/codes.h"
#include "support/voice_wire.h"
#include "voice/handler_scene.h"

namespace halvane {
namespace {

using testing::THandlerScene;

TEST(LoginOrder, TheLoginReplyIsEachNewcomersFirstDatagram) {
  constexpr int kNewcomers = 60;
  THandlerScene scene({.ServerMaxUsers = kNewcomers + 1});
  scene.Join("Host");
  std::vector<std::string> arrived, joined;
  // A login arrives in each round while the one before it joins: the join's
  // PlayerJoined goes to the newcomer whose reply is queued but not sent.
  for (int i = 0; i < kNewcomers; ++i) {
    for (const std::string& name : arrived) {
      if (scene[name].PlayerId() != 0 &&
          std::find(joined.begin(), joined.end(), name) == joined.end()) {
        scene.SendJoin(name);
        joined.push_back(name);
      }
    }
    arrived.push_back("P" + std::to_string(i));
    scene.Arrive(arrived.back());
    scene.Step();
  }
  while (scene.Step()) {
  }
  for (const std::string& name : arrived) {
    if (std::find(joined.begin(), joined.end(), name) == joined.end()) scene.SendJoin(name);
  }
  auto codes = scene.CollectCodes();  // everything since the first arrival

  for (const std::string& name : arrived) {
    SCOPED_TRACE(name);
    EXPECT_NE(scene[name].PlayerId(), 0u);
    EXPECT_EQ(scene[name].DatagramsBeforeReply(), 0u);
    EXPECT_NE(std::find(codes[name].begin(), codes[name].end(), proto::kLoginEnd),
              codes[name].end());
  }
  EXPECT_EQ(scene.server.ClientCount(), static_cast<size_t>(kNewcomers + 1));
  // The first newcomer heard of every later one: no arrival was lost while a
  // reply waited.
  const std::vector<int16_t>& first = codes["P0"];
  EXPECT_EQ(std::count(first.begin(), first.end(), proto::kPlayerJoined), kNewcomers - 1);
}

}  // namespace
}  // namespace halvane
