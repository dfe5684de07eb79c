// Datagrams the server does not take are counted per reason on the server's
// record and told in the log at debug level, sparingly: through the
// listener (requests and frames it cannot read) and through the packet
// buffer (datagrams that never reach the listener).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "channels/channels.h"
#include "protocol/code_table.h"
#include "protocol/packet_headers.h"
#include "support/recording_log.h"
#include "support/test_server.h"
#include "support/wait_until.h"
#include "transport/packet_buffers.h"
#include "voice/bare_server.h"
#include "voice/listener.h"

namespace halvane {
namespace {

// The bare server with its listener, not started: the test hands it events.
struct TListenerBench : testing::TBareServer {
  void Deliver(PacketPtr packet) {
    packet->SetPeer("198.51.100.7", 4000);
    const uint32_t player = PlayerId(*packet);
    listener.HandleEvent(TReceived{player, TReceiveEvent::rePacket, std::move(packet)});
  }

  // The debug lines about rejections.
  std::vector<std::string> RejectLines() {
    std::vector<std::string> lines;
    for (const auto& line : recorder.Log().Lines()) {
      if (line.Type == lmtDebug && line.Message.find("rejected") != std::string::npos) {
        EXPECT_EQ(line.Category, "UDP VOICE");
        lines.push_back(line.Message);
      }
    }
    return lines;
  }

  testing::TLogRecorder recorder;
  THVUDPListener listener{record};
};

PacketPtr ListFrame(uint32_t player, uint8_t count, size_t entries) {
  PacketPtr frame = NewPacket(PacketKind::VoiceC2S, 16 + 1 + 5 * entries);
  TVoiceC2SView view(*frame);
  view.SetSelector(1);
  view.SetPlayerId(player);
  frame->Data()[16] = count;
  return frame;
}

TEST(Rejects, EveryMalformedEventIsCountedUnderItsReasonAndChangesNothing) {
  TListenerBench bench;
  struct Case {
    const char* what;
    PacketPtr packet;
    TRejectReason reason;
  };
  Case cases[] = {
      {"CreateChannel of 100 bytes", NewCommand(201, 77, 1, 100), TRejectReason::rrTooShort},
      {"code 9999", NewCommand(9999, 77, 1, 64), TRejectReason::rrUnknownCommand},
      {"a notification code", NewCommand(101, 77, 1, 64), TRejectReason::rrUnknownCommand},
      {"a login request of 60 bytes", NewMaintenance(kMaintLoginRequest, 0, 0, 60),
       TRejectReason::rrTooShort},
      {"a list of 3 with room for 1", ListFrame(1, 3, 1), TRejectReason::rrVoiceListOverrun},
      {"GetServerInfo from nobody", NewCommand(405, 5, 5, 24), TRejectReason::rrNoPlayer},
      {"voice from nobody", ListFrame(5, 0, 0), TRejectReason::rrNoPlayer},
  };
  uint64_t total = 0;
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    const uint64_t before = bench.record.Rejects.Get(c.reason);
    bench.Deliver(std::move(c.packet));
    EXPECT_EQ(bench.record.Rejects.Get(c.reason), before + 1);
    EXPECT_EQ(bench.record.Rejects.Total(), ++total);
    EXPECT_EQ(bench.record.PacketBuffer->PollPacketToSend(), nullptr);
    EXPECT_EQ(bench.record.Clients->Count(), 1u);
  }
  // The listener serves on: a well-formed request is answered.
  bench.Deliver(NewCommand(405, 77, 1, 24));
  PacketPtr answer = bench.record.PacketBuffer->PollPacketToSend();
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(CommandCode(*answer), 406);
  EXPECT_EQ(bench.record.Rejects.Total(), total);
}

// The listener handles every request the code table lists, at the size the
// table gives, and nothing else.
TEST(Rejects, EveryRequestOfTheCodeTableIsHandled) {
  TListenerBench bench;
  for (const TCodeInfo& info : CodeTable()) {
    if (info.Kind != TCodeKind::ckRequest) continue;
    SCOPED_TRACE(info.Name);
    const uint64_t short_before = bench.record.Rejects.Get(TRejectReason::rrTooShort);
    bench.Deliver(NewCommand(static_cast<uint16_t>(info.Code), 77, 1, info.Size));
    EXPECT_EQ(bench.record.Rejects.Total(), short_before);
    // One byte less is too short (below 24 it is no command at all).
    bench.Deliver(NewCommand(static_cast<uint16_t>(info.Code), 77, 1, info.Size - 1));
    EXPECT_EQ(bench.record.Rejects.Get(TRejectReason::rrTooShort),
              short_before + (info.Size > 24 ? 1 : 0));
  }
  EXPECT_EQ(bench.record.Rejects.Get(TRejectReason::rrUnknownCommand), 0u);
}

// Each rejection is a debug line with its count; the log's limit on
// repeated lines holds the lines of one reason to ten a second and a
// summary, and keeps the reasons apart.
TEST(Rejects, TheLinesOfEachReasonAreLimitedByTheLog) {
  TListenerBench bench;
  bench.recorder.Log().LimitRepeats(bench.clock);
  for (int i = 0; i < 50; ++i) bench.Deliver(NewCommand(201, 77, 1, 100));
  bench.Deliver(NewCommand(9999, 77, 1, 24));
  EXPECT_EQ(bench.record.Rejects.Get(TRejectReason::rrTooShort), 50u);
  std::vector<std::string> lines = bench.RejectLines();
  ASSERT_EQ(lines.size(), 11u);
  EXPECT_EQ(lines[0],
            "datagram from 198.51.100.7:4000 rejected, too-short: datagram shorter than its "
            "message (1 so far)");
  EXPECT_NE(lines[9].find("(10 so far)"), std::string::npos);
  EXPECT_EQ(lines[10],
            "datagram from 198.51.100.7:4000 rejected, unknown-command: command code not handled "
            "(1 so far)");

  // A second later the next line brings the summary of the forty left out.
  bench.clock.AdvanceMs(1000);
  bench.Deliver(NewCommand(201, 77, 1, 100));
  lines = bench.RejectLines();
  ASSERT_EQ(lines.size(), 13u);
  EXPECT_EQ(lines[11].rfind("40 similar lines left out, the first: datagram from", 0), 0u)
      << lines[11];
  EXPECT_NE(lines[11].find("(11 so far)"), std::string::npos);
  EXPECT_NE(lines[12].find("(51 so far)"), std::string::npos);
}

// What the packet buffer turns away never reaches the listener; the
// receive thread counts it.
TEST(Rejects, DatagramsThePacketBufferTurnsAwayAreCountedByTheServer) {
  testing::TTestServer server;
  auto player = server.Join("Ann");
  const TRejectCounters& rejects = server.Record().Rejects;

  std::vector<uint8_t> noise(10, 0x55);
  player->SendRaw(noise);
  PacketPtr bad_checksum = NewCommand(405, 1, player->PlayerId(), 24);
  player->SendRaw(bad_checksum->Bytes());  // never checksummed
  PacketPtr unknown = NewCommand(405, 1, 999, 24);
  SetChecksum(*unknown);
  player->SendRaw(unknown->Bytes());
  PacketPtr voice_to_server = NewPacket(PacketKind::VoiceS2C, 30);
  player->SendRaw(voice_to_server->Bytes());

  EXPECT_TRUE(testing::WaitUntil([&] {
    return rejects.Get(TRejectReason::rrNoKind) == 1 &&
           rejects.Get(TRejectReason::rrBadChecksum) == 1 &&
           rejects.Get(TRejectReason::rrUnknownPlayer) == 1 &&
           rejects.Get(TRejectReason::rrVoiceS2COnServer) == 1;
  })) << rejects.Total();
  EXPECT_EQ(rejects.Total(), 4u);
}

}  // namespace
}  // namespace halvane
