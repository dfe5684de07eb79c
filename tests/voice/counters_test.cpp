// What the listener counts for monitoring, driven without sockets or
// threads: voice frames and the copies relayed, logins by result, commands,
// timed-out players and command resends.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "protocol/codes.h"
#include "protocol/packet_headers.h"
#include "protocol/voice_frames.h"
#include "transport/packet_buffers.h"
#include "voice/bare_server.h"
#include "voice/handler_scene.h"
#include "voice/listener.h"
#include "voice/server_counters.h"

namespace halvane::testing {
namespace {

// The frame payload: 33 bytes with only the first three set; the tests count frames and copies and
// never look at the bytes.
const std::array<uint8_t, 33> kVoiceData{1, 2, 3};

// By default the frame goes to the speaker's channel and carries no targets; with kVoiceToList it
// names its listeners in `targets`.
TVoiceC2S Frame(uint32_t speaker, uint8_t selector = kVoiceToChannel,
                std::vector<TVoiceTarget> targets = {}) {
  TVoiceC2S frame;
  frame.Selector = selector;
  frame.PlayerId = speaker;
  frame.Targets = std::move(targets);
  frame.Data = kVoiceData;
  return frame;
}

// Counts only the voice frames among everything Collect() handed back, over all players, so the
// lists and announcements that also arrive do not change the totals.
size_t VoiceReceived(const std::map<std::string, std::deque<PacketPtr>>& got) {
  size_t n = 0;
  for (const auto& [name, packets] : got) {
    for (const PacketPtr& p : packets) n += IsVoiceS2C(*p) ? 1 : 0;
  }
  return n;
}

TEST(Counters, FramesAddOneEachAndCopiesOnePerListenerUnderTheSpeakersCodec) {
  THandlerScene scene;
  const TServerCounters& counters = scene.server.Record().Counters;
  scene.AddChannel("Lobby", -1, 8, "", 100, kCodecCelp63);
  scene.Join("Ann", "Lobby");
  scene.Join("Bob", "Lobby");
  scene.Join("Cid", "Lobby");
  scene.Join("Dan");  // the default channel: hears nothing of the lobby

  constexpr int kFrames = 5;
  for (int i = 0; i < kFrames; ++i) scene.SendVoice("Ann", Frame(scene.Id("Ann")));
  // Each of Ann's frames reaches Bob and Cid but not Ann herself or Dan, so 5 frames make 10
  // received copies. CopiesRelayed matches that figure, while VoiceFrames counts each frame the
  // server got once.
  EXPECT_EQ(VoiceReceived(scene.Collect()), 2u * kFrames);
  EXPECT_EQ(counters.VoiceFrames(), uint64_t{kFrames});
  // The per-codec count takes its codec from the channel set up by AddChannel above, here
  // kCodecCelp63.
  EXPECT_EQ(counters.VoiceFrames(kCodecCelp63), uint64_t{kFrames});
  EXPECT_EQ(counters.CopiesRelayed(), 2u * kFrames);

  // A whisper to Dan and Bob: the speaker's channel still names the codec.
  const std::vector<TVoiceTarget> targets{{kTargetPlayer, scene.Id("Dan")},
                                          {kTargetPlayer, scene.Id("Bob")}};
  // Each listed frame reaches both Dan and Bob, so three frames add 6 copies. Dan sits in another
  // channel, so the codec counted is the one from Ann's channel.
  for (int i = 0; i < 3; ++i) scene.SendVoice("Ann", Frame(scene.Id("Ann"), kVoiceToList, targets));
  EXPECT_EQ(VoiceReceived(scene.Collect()), 6u);
  EXPECT_EQ(counters.VoiceFrames(kCodecCelp63), uint64_t{kFrames + 3});
  EXPECT_EQ(counters.CopiesRelayed(), 2u * kFrames + 6);

  // Dan, alone in his channel, speaks to nobody: a frame, no copy.
  scene.SendVoice("Dan", Frame(scene.Id("Dan")));
  EXPECT_EQ(VoiceReceived(scene.Collect()), 0u);
  // The frame still counts: VoiceFrames goes from 8 to 9 (5 + 3 + 1), while CopiesRelayed stays at
  // 16 (2 × 5 + 6).
  EXPECT_EQ(counters.VoiceFrames(), uint64_t{kFrames + 4});
  EXPECT_EQ(counters.CopiesRelayed(), 2u * kFrames + 6);
}

// The cases run in order and depend on one another. Ann2 reuses Ann's nick after Ann has joined.
// Dan sends release 12 where the others send 13. Eve logs in with the account and takes the second
// of the two slots, so Fay finds the server full.
TEST(Counters, EachLoginIsCountedUnderItsResult) {
  TServerOptions options;
  options.ServerPassword = "pw";
  options.ServerMaxUsers = 2;
  THandlerScene scene(options);
  scene.server.AddAccount("acc", "secret", 0);
  const TServerCounters& counters = scene.server.Record().Counters;
  struct Case {
    const char* name;  // the scene's, one per attempt
    const char* nick;
    const char* login;
    const char* password;
    uint16_t release;
    int32_t reply;
    TLoginOutcome outcome;
  };
  const Case cases[] = {
      {"Ann", "Ann", "", "pw", 13, 1, TLoginOutcome::lrAccepted},
      {"Bob", "Bob", "", "wrong", 13, proto::kErrBadPassword, TLoginOutcome::lrBadPassword},
      {"Ann2", "Ann", "", "pw", 13, proto::kErrNickInUse, TLoginOutcome::lrNickInUse},
      {"Cid", "Cid", "ghost", "pw", 13, proto::kErrBadAccount, TLoginOutcome::lrBadAccount},
      {"Dan", "Dan", "", "pw", 12, proto::kErrClientTooOld, TLoginOutcome::lrClientTooOld},
      {"Eve", "Eve", "acc", "secret", 13, 1, TLoginOutcome::lrAccepted},
      {"Fay", "Fay", "", "pw", 13, proto::kErrServerFull, TLoginOutcome::lrServerFull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A snapshot of every outcome counter, so the check below proves that the case's own counter
    // rose by exactly one and no other counter moved.
    std::array<uint64_t, kLoginOutcomeCount> before{};
    for (size_t i = 0; i < kLoginOutcomeCount; ++i) {
      before[i] = counters.Logins(static_cast<TLoginOutcome>(i));
    }
    // Each attempt is a new connection of its own.
    ASSERT_EQ(scene.TryLogin(c.name, c.login, c.password, c.release, c.nick), c.reply);
    // Only joined players take a slot: the accepted ones join, so that the
    // server is full by the last attempt.
    if (c.reply == 1) {
      ASSERT_TRUE(scene.JoinAfterLogin(scene[c.name]));
    }
    for (size_t i = 0; i < kLoginOutcomeCount; ++i) {
      const auto outcome = static_cast<TLoginOutcome>(i);
      EXPECT_EQ(counters.Logins(outcome), before[i] + (outcome == c.outcome ? 1 : 0))
          << LoginOutcomeName(outcome);
    }
  }
}

// Each pair i < j is compared once, so all names are checked for being distinct. The codes in the
// list below are each expected to fall into lrOther.
TEST(Counters, LoginOutcomeNamesAreDistinctAndEveryOtherCodeIsOther) {
  for (size_t i = 0; i < kLoginOutcomeCount; ++i) {
    for (size_t j = i + 1; j < kLoginOutcomeCount; ++j) {
      EXPECT_NE(LoginOutcomeName(static_cast<TLoginOutcome>(i)),
                LoginOutcomeName(static_cast<TLoginOutcome>(j)));
    }
  }
  for (int32_t code : {0, 2, -3, -6, -100, -1000, 1 << 30}) {
    EXPECT_EQ(LoginOutcomeOf(code), TLoginOutcome::lrOther) << code;
  }
}

TEST(Counters, CommandsDeliveredInOrderAreCountedOnce) {
  THandlerScene scene;
  scene.Join("Ann");
  // The count is read after the join instead of being fixed, because the test only requires that
  // the join itself added at least one.
  const uint64_t after_join = scene.server.Record().Counters.Commands();
  EXPECT_GE(after_join, 1u);  // the join itself
  for (int i = 0; i < 3; ++i) {
    scene["Ann"].SendCommand(scene["Ann"].NewCommand(proto::kGetServerInfo, 24));
  }
  scene.Collect();
  // Collect pumps until rest, acknowledgements included, so a rise of exactly 3 shows that each
  // delivered command is counted once, however it travelled.
  EXPECT_EQ(scene.server.Record().Counters.Commands(), after_join + 3);
}

TEST(Counters, APlayerWhoseConnectionTimesOutIsCountedARefusedConnectionIsNot) {
  TBareServer bare;
  THVUDPListener listener(bare.record);
  // A refused login leaves a connection without a player; it times out too.
  bare.record.PacketBuffer->AddConnection(2, 88, "127.0.0.1", 10, 1);
  // Moving 1000 ms past the connected timeout makes every connection of the bare server time out
  // at the next poll.
  bare.clock.AdvanceMs(TSingleConnection::kConnectedTimeoutMs + 1000);
  int timed_out = 0;
  while (std::optional<TReceived> event = bare.record.PacketBuffer->PollReceived()) {
    // The loop stops at the first event that is not a timeout and hands each timeout to the
    // listener. Two connections expire, but only one had a player, so TimedOut is 1 and no client
    // is left.
    if (event->Event != TReceiveEvent::reTimedOut) break;
    ++timed_out;
    listener.HandleEvent(std::move(*event));
  }
  EXPECT_EQ(timed_out, 2);
  EXPECT_EQ(bare.record.Counters.TimedOut(), 1u);
  EXPECT_EQ(bare.record.Clients->Count(), 0u);
}

TEST(Counters, ACommandSentAgainForWantOfAnAcknowledgementIsAResend) {
  TBareServer bare;
  TCustomPacketBuffer& buffer = *bare.record.PacketBuffer;
  // The command gets no acknowledgement, because nothing answers this bare buffer.
  buffer.SendPacket(NewCommand(proto::kGetServerInfo, 77, 1, 24), false);
  ASSERT_NE(buffer.PollPacketToSend(), nullptr);
  EXPECT_EQ(buffer.GetTrafficTotals().Resends, 0u);
  for (int i = 1; i <= 3; ++i) {
    // Each 1000 ms step lets one resend fall due: ResendCount on the packet and the buffer's
    // Resends total both reach i. PacketsSent then counts the first send plus three resends, which
    // is 4.
    bare.clock.AdvanceMs(1000);
    PacketPtr again = buffer.PollPacketToSend();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(TCommandView(*again).ResendCount(), i);
    EXPECT_EQ(buffer.GetTrafficTotals().Resends, uint64_t(i));
  }
  EXPECT_EQ(buffer.GetTrafficTotals().PacketsSent, 4u);
}

}  // namespace
}  // namespace halvane::testing
