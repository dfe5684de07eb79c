// Announcements driven directly, without threads or sockets: the server's
// record with a packet buffer whose outgoing packets the test takes itself.
#include "voice/announce.h"

#include <gtest/gtest.h>

#include "channels/channels.h"
#include "common/packets.h"
#include "support/recording_log.h"
#include "transport/packet_buffers.h"

namespace halvane {
namespace {

struct TBareServer {
  TBareServer() {
    record.PacketBuffer = std::make_unique<TCustomPacketBuffer>(true, clock);
    record.Clients = std::make_unique<TClientList>();
    record.Channels = std::make_unique<TChannels>("server_cfg Bare", nullptr);
    TEventContext ctx(record);
    TMutexLock players(ctx.Clients.Lock);
    TChannelsLock channels(ctx.Channels);
    ctx.Channels.CreateDefaultChannel();
    auto player = std::make_unique<TClientObject>();
    player->PlayerId = 1;
    player->ConnectionId = 77;
    record.PacketBuffer->AddConnection(1, 77, "127.0.0.1", 9, 1);
    ctx.Players.push_back(std::move(player));
  }
  // Everything queued for sending, in order.
  std::vector<PacketPtr> Sent() {
    std::vector<PacketPtr> sent;
    while (PacketPtr p = record.PacketBuffer->PollPacketToSend()) {
      sent.push_back(std::move(p));
      // Stop-and-wait: acknowledge each command so the next one may go.
      if (IsCommand(*sent.back())) {
        auto ack = std::make_unique<TPacket>(kAckSize);
        PutU16(ack->Data(), 0, kMagicAck);
        PutU32(ack->Data(), 4, 77);
        PutU32(ack->Data(), 8, 1);
        PutU32(ack->Data(), 12, TCommandView(*sent.back()).Sequence());
        ack->SetPeer("127.0.0.1", 9);
        record.PacketBuffer->StoreReceivedPacket(std::move(ack));
      }
    }
    return sent;
  }
  TManualClock clock;
  TServerRecord record;
};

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
