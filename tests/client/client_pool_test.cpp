// Many client connections over one socket: each player gets its own
// commands and voice, and leaving one does not disturb the others.
#include "client/client_pool.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "common/little_endian.h"
#include "protocol/codes.h"
#include "protocol/packet_headers.h"
#include "protocol/voice_frames.h"
#include "support/test_server.h"
#include "support/wait_until.h"
#include "transport/packet_buffers.h"

namespace halvane {
namespace {

using testing::WaitUntil;

TEST(ClientPool, PlayersOnOneSocketAreTreatedAsSeparatePlayers) {
  testing::TTestServer server({.ServerMaxUsers = 20});
  TClientPool pool;
  std::mutex lock;
  std::map<uint32_t, std::vector<uint32_t>> voice_from;  // receiver -> speakers
  std::map<uint32_t, std::vector<std::string>> texts;    // receiver -> texts
  pool.SetPacketCallback([&](uint32_t player, const TPacket& p) {
    std::lock_guard guard(lock);
    if (IsVoiceS2C(p)) voice_from[player].push_back(GetU32(p.Data(), 16));
    if (IsCommand(p) && GetU16(p.Data(), 2) == proto::kTextMessage) {
      texts[player].push_back(
          std::string(reinterpret_cast<const char*>(p.Data()) + 25, p.Data()[24]));
    }
  });
  // The arrival hook sees every copy once, on the socket's thread, before
  // the pump hands it on.
  std::map<uint32_t, int> arrived;  // receiver -> voice copies off the socket
  pool.SetArrivalCallback([&](const TPacket& p) {
    if (TDecoded<TVoiceS2C> voice = Decode<TVoiceS2C>(p)) {
      std::lock_guard guard(lock);
      ++arrived[voice->PlayerId];
    }
  });
  // The departure hook sees each frame as it goes to the socket: once, with
  // the sequence number the transport gave it.
  std::vector<uint16_t> departed;  // sequences of voice frames sent
  pool.SetDepartureCallback([&](const TPacket& p) {
    if (TDecoded<TVoiceC2S> voice = Decode<TVoiceC2S>(p)) {
      std::lock_guard guard(lock);
      departed.push_back(voice->Sequence);
    }
  });
  ASSERT_TRUE(pool.Open("127.0.0.1", server.Port(), "127.0.0.1"));
  // The shared socket got more than a lone client's default receive buffer.
  int lone_default = 0;
  if (std::ifstream("/proc/sys/net/core/rmem_default") >> lone_default) {
    EXPECT_GT(pool.ReceiveBufferBytes(), lone_default);
  }
  std::vector<uint32_t> ids;
  for (const char* nick : {"P0", "P1", "P2"}) {
    TClientLogin login;
    login.NickName = nick;
    auto answer = pool.Login(login);
    ASSERT_TRUE(answer && answer->Result == 1) << nick;
    ASSERT_TRUE(pool.Join(answer->PlayerId)) << nick;
    ids.push_back(answer->PlayerId);
  }
  // A refused login adds nobody.
  TClientLogin same;
  same.NickName = "p1";
  auto refused = pool.Login(same);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->Result, proto::kErrNickInUse);
  EXPECT_EQ(pool.Size(), 3u);
  // Someone outside the pool hears the pool's players and is heard by them.
  auto outsider = server.Join("Out");
  ASSERT_TRUE(WaitUntil([&] { return server.Server().Voice().PlayerCount() == 4; }));

  const std::vector<uint8_t> frame(20, 1);
  for (int i = 0; i < 5; ++i) pool.SendVoice(ids[0], 0, frame);
  outsider->SendVoice(0, frame);
  PacketPtr text = NewCommand(proto::kSendTextMessage, 0, ids[2], 288);
  text->Data()[24] = 2;
  text->Data()[25] = 'h';
  text->Data()[26] = 'i';
  PutI32(text->Data(), 284, -1);
  pool.Send(std::move(text));

  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard guard(lock);
    return voice_from[ids[1]].size() == 6 && voice_from[ids[2]].size() == 6 &&
           voice_from[ids[0]].size() == 1 && texts.size() == 3;
  })) << "voice "
      << voice_from[ids[0]].size() << "/" << voice_from[ids[1]].size() << "/"
      << voice_from[ids[2]].size();
  {
    std::lock_guard guard(lock);
    EXPECT_EQ(voice_from[ids[0]], std::vector<uint32_t>{outsider->PlayerId()});
    EXPECT_EQ(arrived, (std::map<uint32_t, int>{{ids[0], 1}, {ids[1], 6}, {ids[2], 6}}));
    ASSERT_EQ(departed.size(), 5u);
    for (size_t i = 1; i < departed.size(); ++i) EXPECT_GT(departed[i], departed[i - 1]) << i;
    EXPECT_EQ(std::count(voice_from[ids[1]].begin(), voice_from[ids[1]].end(), ids[0]), 5);
    for (uint32_t id : ids) EXPECT_EQ(texts[id], std::vector<std::string>{"hi"}) << id;
  }
  int outsider_frames = 0;
  auto is_voice = [](const TPacket& p) { return IsVoiceS2C(p); };
  // Five are awaited as long as it takes; a sixth only for a moment.
  while (auto p = outsider->WaitFor(is_voice,
                                    std::chrono::milliseconds(outsider_frames < 5 ? 5000 : 200))) {
    EXPECT_EQ(GetU32(p->Data(), 16), ids[0]);
    ++outsider_frames;
  }
  EXPECT_EQ(outsider_frames, 5);

  // One player leaves: the server drops exactly that player and its
  // connection, and the others stay connected.
  ASSERT_TRUE(pool.Logout(ids[1]));
  EXPECT_EQ(pool.Size(), 2u);
  ASSERT_TRUE(WaitUntil([&] {
    return server.Server().Voice().PlayerCount() == 3 &&
           server.Record().PacketBuffer->ConnectionCount() == 3;
  }));
  auto left = outsider->WaitForCommand(proto::kPlayerLeft);
  ASSERT_TRUE(left);
  EXPECT_EQ(GetU32(left->Data(), 24), ids[1]);
  ASSERT_TRUE(pool.Logout(ids[0]));
  ASSERT_TRUE(pool.Logout(ids[2]));
  EXPECT_TRUE(WaitUntil([&] { return server.Server().Voice().PlayerCount() == 1; }));
}

}  // namespace
}  // namespace halvane
