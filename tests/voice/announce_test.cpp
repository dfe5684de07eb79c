// Announcements driven directly, without threads or sockets: the server's
// record with a packet buffer whose outgoing packets the test takes itself.
#include "voice/announce.h"

#include <gtest/gtest.h>

#include "channels/channels.h"
#include "common/little_endian.h"
#include "support/recording_log.h"
#include "transport/packet_buffers.h"
#include "voice/bare_server.h"

namespace halvane {
namespace {

using testing::TBareServer;

TEST(Announce, ChannelIdsBeyond16BitsGoOutAsTheirLowBitsWithAWarning) {
  testing::TLogRecorder recorder;
  TBareServer server;
  {
    TEventContext ctx(server.record);
    TMutexLock players(ctx.Clients.Lock);
    TChannelsLock channels(ctx.Channels);
    AnnounceChannelsDeleted(ctx, {"5", "40000"}, 1);
  }
  std::vector<PacketPtr> sent = server.Sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(GetU16(sent[0]->Data(), 24), 5);
  EXPECT_EQ(GetU16(sent[1]->Data(), 24), 40000 & 0xFFFF);
  EXPECT_EQ(GetU32(sent[1]->Data(), 26), 1u);
  bool warned = false;
  for (auto& line : recorder.Log().Lines()) {
    warned = warned || (line.Type == lmtWarning && line.Message.find("40000") != std::string::npos);
  }
  EXPECT_TRUE(warned);
}

}  // namespace
}  // namespace halvane
