/*
 * Exercises one peer connection against a manual clock: each test builds a server-role or
 * client-role connection, feeds it commands, ACKs, voice and maintenance, advances the clock, and
 * pulls outgoing packets one at a time to check sequence numbers, resend timing, queue precedence,
 * state changes and counters. Every connection in a test reads the fixture's single clock, so one
 * advance moves all of their deadlines at once. The shared `server` member starts in the login
 * state, while Connected() builds a fresh connection and walks it through its role's login
 * exchange. Time is read anew on each call, so the order of clock advances and packet pulls
 * decides what comes out.
 */
#include "transport/single_connection.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <optional>

#include "protocol/packet_headers.h"
#include "test_packets.h"

namespace halvane {
namespace {

using testing::Command;
using testing::Maintenance;
using testing::VoiceC2S;

// Ids stamped into every connection built here; tests read them back from headers to show each
// outgoing packet carries its connection's own ids.
constexpr uint32_t kPlayer = 7;
constexpr uint32_t kConn = 42;

class ConnectionTest : public ::testing::Test {
 protected:
  // Time moves only when a test advances the manual clock, so repeated calls without an advance
  // see the same instant.
  THighPerformanceTime Now() const { return THighPerformanceTime(clock); }
  // Returns at most one packet per call; nullptr means nothing is due at the current time.
  PacketPtr Next(TSingleConnection& c) { return c.GetNextPacket(Now()); }

  // A connection moved to csConnected the way each role gets there.
  std::unique_ptr<TSingleConnection> Connected(bool is_server) {
    // The trailing 1 is taken as the last maintenance sequence sent, so this connection's first
    // maintenance packet carries 2.
    auto c = std::make_unique<TSingleConnection>(is_server, clock, kPlayer, kConn, "198.51.100.1",
                                                 9000, 1);
    if (is_server) {
      // The server reaches the connected state only when the ACK of its LoginEnd arrives: sequence
      // 1 with resend count 0.
      c->QueueCommand(NewCommand(kCommandLoginEnd, 0, kPlayer, 24));
      EXPECT_NE(Next(*c), nullptr);
      EXPECT_TRUE(c->ProcessAck(1, 0));
    } else {
      // Sequence 1 is the next one expected, so it is accepted and an ACK is queued; CountReceived
      // of the LoginEnd then moves the client on, and pulling the ACK leaves its queues empty for
      // the caller.
      EXPECT_EQ(c->HandleCommand(1, 0, 24), TSingleConnection::TCommandReceipt::crNext);
      c->CountReceived(*Command(kCommandLoginEnd, kConn, kPlayer, 1));
      EXPECT_NE(Next(*c), nullptr);  // the ACK
    }
    EXPECT_EQ(c->State(), TConnectionState::csConnected);
    return c;
  }

  // Declared before `server` because members are initialised in declaration order and `server` is
  // given the clock at construction.
  TManualClock clock;
  TSingleConnection server{true, clock, kPlayer, kConn, "198.51.100.1", 9000, 1};
};

// The ping ring holds 16 samples that start at 50 (sum 800); the average is sum/16 and the resend
// timeout sum*1.2/16, both rounded half to even, with a floor on the timeout.
TEST_F(ConnectionTest, PingRingSetsAverageAndResendTimeoutRoundingHalvesToEven) {
  // The starting timeout is 1.2 times the starting average of 50.
  EXPECT_EQ(server.ResendTimeout(), 60);
  EXPECT_EQ(server.AveragePing(), 50);

  struct Case {
    int32_t sample;
    int count;
    int32_t average, timeout;
  };
  const Case cases[] = {
      {100, 16, 100, 120}, {5, 16, 5, 10},  // 6 would be below the floor
      {58, 1, 50, 61},                      // sum 808: average 50.5 -> 50, timeout 60.6 -> 61
      {74, 1, 52, 62},                      // sum 824: average 51.5 -> 52
      {70, 1, 51, 62},                      // sum 820: timeout 61.5 -> 62
      {110, 1, 54, 64},                     // sum 860: timeout 64.5 -> 64
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sample);
    // A new connection per case, so the 16 identical samples of the first two cases replace every
    // starting value and nothing carries over between cases.
    TSingleConnection fresh(true, clock, kPlayer, kConn, "", 0, 1);
    for (int i = 0; i < c.count; ++i) fresh.AddPingSample(c.sample);
    EXPECT_EQ(fresh.AveragePing(), c.average);
    EXPECT_EQ(fresh.ResendTimeout(), c.timeout);
  }
}

// Resends wait for strictly more than the resend timeout (60 ms here), then go out again with the
// same sequence and a raised resend count.
TEST_F(ConnectionTest, CommandIsResentOnlyAfterTheTimeoutWithFreshCountAndChecksum) {
  server.QueueCommand(NewCommand(100, 0, kPlayer, 30));
  PacketPtr first = Next(server);
  ASSERT_NE(first, nullptr);
  TCommandView view(*first);
  EXPECT_EQ(view.Sequence(), 1u);
  EXPECT_EQ(view.ConnectionId(), kConn);
  EXPECT_EQ(view.ResendCount(), 0);
  EXPECT_TRUE(CheckChecksum(*first));
  EXPECT_EQ(first->PeerIP, "198.51.100.1");
  EXPECT_EQ(first->PeerPort, 9000);

  clock.AdvanceMs(20);
  // 20 of the 60 ms have passed.
  EXPECT_EQ(server.TimeUntilNextSend(Now()), 40u);
  clock.AdvanceMs(40);  // exactly ResendTimeout: not yet
  EXPECT_EQ(Next(server), nullptr);
  // The deadline has been reached, yet the packet is still held until the time passes it.
  EXPECT_EQ(server.TimeUntilNextSend(Now()), 0u);
  clock.AdvanceMicros(1000);
  PacketPtr again = Next(server);
  ASSERT_NE(again, nullptr);
  TCommandView resent(*again);
  EXPECT_EQ(resent.ResendCount(), 1);
  EXPECT_EQ(resent.Sequence(), 1u);
  EXPECT_TRUE(CheckChecksum(*again));
  // The resend count changed, so the checksum changes with it and must still verify.
  EXPECT_NE(resent.Checksum(), view.Checksum());
  // The copy on the wire and the stored command are separate objects.
  EXPECT_NE(again.get(), server.CommandInFlight());
  EXPECT_EQ(server.PacketsSent(), 2u);
  // Two sends of the 30-byte command.
  EXPECT_EQ(server.BytesSent(), 60);
  // The timer restarted with the resend.
  EXPECT_EQ(Next(server), nullptr);
  // A full 60 ms again, counted from the resend rather than from the first send.
  EXPECT_EQ(server.TimeUntilNextSend(Now()), 60u);
}

// Every packet goes to where the peer last sent from, and the address the
// socket takes is the one of that text, parsed when the peer moved.
TEST_F(ConnectionTest, PacketsFollowThePeerWithItsParsedAddress) {
  // Builds the expected value as inet_pton writes it, in network byte order.
  auto parsed = [](const char* ip) {
    in_addr address{};
    EXPECT_EQ(inet_pton(AF_INET, ip, &address), 1);
    return std::optional<uint32_t>(address.s_addr);
  };
  struct Case {
    const char* ip;
    uint16_t port;
    std::optional<uint32_t> address;
  };
  const Case cases[] = {
      {"198.51.100.1", 9000, parsed("198.51.100.1")},  // as created
      {"198.51.100.1", 9001, parsed("198.51.100.1")},  // a new port only
      {"203.0.113.9", 9100, parsed("203.0.113.9")},    // moved
      {"not an address", 9100, std::nullopt},          // left for the socket to refuse
      {"203.0.113.10", 9200, parsed("203.0.113.10")},  // and back to a real one
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ip);
    // Each case moves the peer; the packet queued next must carry the new address.
    server.SetPeer(c.ip, c.port);
    // A header-only ping is queued every round so each case yields exactly one packet to inspect.
    server.QueueMaintenance(NewMaintenance(kMaintPing, 0, kPlayer, kMaintenanceHeaderSize));
    PacketPtr packet = Next(server);
    ASSERT_NE(packet, nullptr);
    EXPECT_EQ(packet->PeerIP, c.ip);
    EXPECT_EQ(packet->PeerPort, c.port);
    // Text that does not parse leaves no address, while PeerIP still keeps the text as given.
    EXPECT_EQ(packet->PeerAddress(), c.address);
  }
}

// Two resends make three transmissions, so an ACK naming resend count 2 cannot be matched to a
// single send time.
TEST_F(ConnectionTest, AckOfARetransmissionCountsLossesAndTakesNoSample) {
  server.QueueCommand(NewCommand(100, 0, kPlayer, 24));
  ASSERT_NE(Next(server), nullptr);
  for (int i = 0; i < 2; ++i) {
    clock.AdvanceMs(61);
    ASSERT_NE(Next(server), nullptr);
  }
  // An ACK for a sequence not in flight returns false, yet still adds to the received counters.
  EXPECT_FALSE(server.ProcessAck(2, 2));  // another sequence: counted, ignored
  EXPECT_TRUE(server.HasCommandInFlight());
  EXPECT_TRUE(server.ProcessAck(1, 2));
  EXPECT_FALSE(server.HasCommandInFlight());
  // One loss per resend.
  EXPECT_EQ(server.PacketsLost(), 2);
  EXPECT_EQ(server.PacketsReceived(), 2u);
  // Both ACKs are counted, the mismatched one included.
  EXPECT_EQ(server.BytesReceived(), 32);
  // No sample was taken, so every slot still holds 50 and the timeout stays at 60.
  for (int32_t sample : server.PingSamples()) EXPECT_EQ(sample, 50);
  EXPECT_EQ(server.ResendTimeout(), 60);
}

// The ACK names resend count 0, so the 30 ms since the one send becomes a sample.
TEST_F(ConnectionTest, AckOfAFirstTransmissionTakesAPingSample) {
  server.QueueCommand(NewCommand(100, 0, kPlayer, 24));
  ASSERT_NE(Next(server), nullptr);
  clock.AdvanceMs(30);
  EXPECT_TRUE(server.ProcessAck(1, 0));
  // The first sample lands in the first slot, replacing a 50: sum 780.
  EXPECT_EQ(server.PingSamples()[0], 30);
  EXPECT_EQ(server.AveragePing(), 49);    // 780 / 16 = 48.75
  EXPECT_EQ(server.ResendTimeout(), 58);  // 58.5 -> 58
  EXPECT_EQ(server.PacketsLost(), 0);
}

// The expected output order is an ACK, then a command, then voice, then maintenance; only one
// command may be in flight at a time.
TEST_F(ConnectionTest, StopAndWaitAndPrecedenceOfQueues) {
  TSingleConnection c(true, clock, kPlayer, kConn, "198.51.100.1", 9000, 1);
  c.QueueMaintenance(NewMaintenance(kMaintPing, 0, kPlayer, 20));
  c.QueueVoice(testing::VoiceS2C(0, kPlayer, 0));
  c.QueueCommand(NewCommand(100, 0, kPlayer, 24));
  c.QueueCommand(NewCommand(101, 0, kPlayer, 24));
  // Sequence 5 is ahead of the expected 1: it is not delivered, but an ACK for it is queued.
  ASSERT_EQ(c.HandleCommand(5, 0, 24),
            TSingleConnection::TCommandReceipt::crDuplicate);  // an ACK to send
  std::vector<PacketKind> order;
  while (PacketPtr p = Next(c)) order.push_back(KindOf(*p));
  EXPECT_EQ(order, (std::vector<PacketKind>{PacketKind::Ack, PacketKind::Command,
                                            PacketKind::VoiceS2C, PacketKind::Maintenance}));
  EXPECT_EQ(c.QueuedCommands(), 1);  // waits for the first one's ACK
  ASSERT_TRUE(c.ProcessAck(1, 0));
  PacketPtr second = Next(c);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(TCommandView(*second).Code(), 101);
  // The second command gets the next sequence only after the first is acknowledged.
  EXPECT_EQ(TCommandView(*second).Sequence(), 2u);
}

// Only the expected sequence is delivered; a repeat or one from ahead is acknowledged again, each
// ACK echoing the sequence and resend count it answers.
TEST_F(ConnectionTest, DuplicateCommandIsAcknowledgedAgainButNotDelivered) {
  EXPECT_EQ(server.HandleCommand(1, 0, 24), TSingleConnection::TCommandReceipt::crNext);
  EXPECT_EQ(server.HandleCommand(1, 1, 24), TSingleConnection::TCommandReceipt::crDuplicate);
  EXPECT_EQ(server.HandleCommand(3, 0, 24),
            TSingleConnection::TCommandReceipt::crDuplicate);  // ahead: acknowledged, dropped
  // Only the accepted command advanced the expected sequence, from 1 to 2.
  EXPECT_EQ(server.CommandSeqIn(), 2u);
  struct Expected {
    uint32_t sequence;
    uint16_t resend;
  };
  for (Expected e : {Expected{1, 0}, Expected{1, 1}, Expected{3, 0}}) {
    PacketPtr ack = Next(server);
    ASSERT_NE(ack, nullptr);
    ASSERT_TRUE(IsAck(*ack));
    ASSERT_EQ(ack->Size(), kAckSize);
    TAckView view(*ack);
    EXPECT_EQ(view.Sequence(), e.sequence);
    EXPECT_EQ(view.ResendCount(), e.resend);
    EXPECT_EQ(view.ConnectionId(), kConn);
    EXPECT_EQ(view.PlayerId(), kPlayer);
  }
  // Every arrival counts as received, delivered or not.
  EXPECT_EQ(server.PacketsReceived(), 3u);
}

// The gap is the received sequence minus the one expected (1 at start); gaps under 10000 add that
// many losses, larger ones count as a wrap, and sequences behind the expected one change nothing.
// For example, 10000 arriving when 1 is expected adds 9999.
TEST_F(ConnectionTest, IncomingVoiceSequencingWrapsAndIgnoresHugeGaps) {
  struct Step {
    uint16_t sequence;
    int64_t lost_after;
    uint32_t seq_in_after;
  };
  const Step steps[] = {
      {65533, 0, 65534},  // a gap of 65532 is a wrap, not a loss
      {65534, 0, 0},      // 65535 or more becomes 0
      {65535, 0, 0},      // gap 65535 >= 10000: no loss, stays 0
      {0, 0, 1},          // in order
      {10000, 9999, 10001},
      {20001, 9999, 20002},  // gap of exactly 10000 adds nothing
      {15, 9999, 20002},     // late: no counter changes
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.sequence);
    server.ReceiveVoice(s.sequence);
    EXPECT_EQ(server.PacketsLost(), s.lost_after);
    EXPECT_EQ(server.VoiceSeqIn(), s.seq_in_after);
  }
}

// Each voice packet is pulled right after it is queued, so the sequence observed is the one it was
// assigned.
TEST_F(ConnectionTest, OutgoingVoiceNumbersRunToFFFFThenZero) {
  uint16_t last = 0;
  for (int i = 0; i < 65537; ++i) {
    server.QueueVoice(testing::VoiceS2C(0, kPlayer, 0));
    PacketPtr p = Next(server);
    ASSERT_NE(p, nullptr);
    last = TVoiceS2CView(*p).VoiceSequence();
    EXPECT_EQ(TVoiceS2CView(*p).ConnectionId(), kConn);
    if (i == 0) {
      EXPECT_EQ(last, 1);
    } else if (i == 65534) {
      EXPECT_EQ(last, 65535);
    } else if (i == 65535) {
      EXPECT_EQ(last, 0);
    }
  }
  // After 65537 packets the count has wrapped once and returned to 1.
  EXPECT_EQ(last, 1);
}

// Only the ACK of the LoginEnd command itself, here sequence 2, ends the server's login state.
TEST_F(ConnectionTest, LoginEndMovesEachRoleToConnected) {
  // Server: the client's ACK of LoginEnd; an ACK of another command does not.
  server.QueueCommand(NewCommand(6, 0, kPlayer, 24));
  server.QueueCommand(NewCommand(kCommandLoginEnd, 0, kPlayer, 24));
  ASSERT_NE(Next(server), nullptr);
  ASSERT_TRUE(server.ProcessAck(1, 0));
  EXPECT_EQ(server.State(), TConnectionState::csLogin);
  ASSERT_NE(Next(server), nullptr);
  ASSERT_TRUE(server.ProcessAck(2, 0));
  EXPECT_EQ(server.State(), TConnectionState::csConnected);

  // Client: the delivery of LoginEnd.
  TSingleConnection client(false, clock, kPlayer, kConn, "", 0, 1);
  client.CountReceived(*Command(6, kConn, kPlayer, 1));
  EXPECT_EQ(client.State(), TConnectionState::csLogin);
  client.CountReceived(*Command(kCommandLoginEnd, kConn, kPlayer, 2));
  EXPECT_EQ(client.State(), TConnectionState::csConnected);
  // CountReceived leaves commands uncounted, so this stays at zero.
  EXPECT_EQ(client.PacketsReceived(), 0u);  // commands were counted on arrival
}

// After BeginClosing, the ACK of the command in flight closes the connection, and its receive
// timeout drops to zero at once.
TEST_F(ConnectionTest, ClosingEndsWithTheAckOfTheLastCommand) {
  server.QueueCommand(NewCommand(101, 0, kPlayer, 24));
  ASSERT_NE(Next(server), nullptr);
  server.BeginClosing();
  EXPECT_FALSE(server.CheckClosed(Now()));
  ASSERT_TRUE(server.ProcessAck(1, 0));
  EXPECT_EQ(server.State(), TConnectionState::csClosed);
  EXPECT_TRUE(server.CheckClosed(Now()));
  EXPECT_EQ(server.TimeUntilTimeout(Now()), 0u);
}

TEST_F(ConnectionTest, ClosingWaitsForTheCommandsQueuedBeforeTheLast) {
  // A command is in flight when the farewell is queued with close-afterwards:
  // the ACK of the earlier one must not end the connection before the
  // farewell has gone out and been acknowledged.
  server.QueueCommand(NewCommand(8, 0, kPlayer, 24));
  ASSERT_NE(Next(server), nullptr);
  server.QueueCommand(NewCommand(101, 0, kPlayer, 64));
  server.BeginClosing();
  ASSERT_TRUE(server.ProcessAck(1, 0));
  EXPECT_EQ(server.State(), TConnectionState::csClosing);
  PacketPtr farewell = Next(server);
  ASSERT_NE(farewell, nullptr);
  EXPECT_EQ(TCommandView(*farewell).Code(), 101);
  ASSERT_TRUE(server.ProcessAck(2, 0));
  EXPECT_EQ(server.State(), TConnectionState::csClosed);
}

// The resend count is 16 bits: after 65535 resends, the next due resend closes the connection
// instead of sending.
TEST_F(ConnectionTest, ResendCountCapClosesTheConnection) {
  server.QueueCommand(NewCommand(100, 0, kPlayer, 24));
  server.QueueCommand(NewCommand(101, 0, kPlayer, 24));
  ASSERT_NE(Next(server), nullptr);
  // Queued behind a command that keeps resending, this voice packet never leaves, since each pull
  // yields only the resent command.
  server.QueueVoice(testing::VoiceS2C(0, kPlayer, 0));
  for (int i = 1; i <= 65535; ++i) {
    clock.AdvanceMs(61);
    PacketPtr p = Next(server);
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(IsCommand(*p));
    ASSERT_EQ(TCommandView(*p).ResendCount(), i);
  }
  clock.AdvanceMs(61);
  EXPECT_EQ(Next(server), nullptr);
  EXPECT_EQ(server.State(), TConnectionState::csClosed);
  EXPECT_TRUE(server.CheckClosed(Now()));
  // Closing leaves the queues as they were.
  EXPECT_EQ(server.QueuedCommands(), 1);  // never sent
  EXPECT_EQ(server.QueuedVoice(), 1);
  EXPECT_EQ(Next(server), nullptr);
}

// A connected client pings once 3000 ms pass with nothing sent, counting from the ACK that
// Connected() pulled.
TEST_F(ConnectionTest, ClientPingsWhenIdleAndSamplesTheReply) {
  auto client = Connected(false);
  EXPECT_EQ(client->TimeUntilNextSend(Now()), 3000u);
  clock.AdvanceMs(2999);
  EXPECT_EQ(Next(*client), nullptr);
  EXPECT_EQ(client->TimeUntilNextSend(Now()), 1u);
  clock.AdvanceMs(1);
  PacketPtr ping = Next(*client);
  ASSERT_NE(ping, nullptr);
  ASSERT_TRUE(IsMaintenance(*ping));
  ASSERT_EQ(ping->Size(), 20u);
  TMaintenanceView view(*ping);
  EXPECT_EQ(view.Type(), kMaintPing);
  EXPECT_EQ(view.Sequence(), 2u);  // created with 1 as the last sent
  EXPECT_EQ(view.ConnectionId(), kConn);
  EXPECT_EQ(view.PlayerId(), kPlayer);
  EXPECT_TRUE(CheckChecksum(*ping));
  EXPECT_EQ(client->MaintenanceSeqOut(), 2u);

  clock.AdvanceMs(40);
  // A reply too short to hold the echo is dropped without a sample.
  EXPECT_FALSE(client->ReceiveMaintenance(Maintenance(kMaintPingReply, kConn, kPlayer, 1, 20)));
  EXPECT_EQ(client->AveragePing(), 50);
  PacketPtr reply = Maintenance(kMaintPingReply, kConn, kPlayer, 2, 24);
  // Writes the echoed ping sequence at offset 20 and then recomputes the checksum, since the bytes
  // changed.
  PutU32(reply->Data(), 20, 2);
  SetChecksum(*reply);
  EXPECT_FALSE(client->ReceiveMaintenance(std::move(reply)));
  // The sample is the 40 ms between the ping and its reply.
  EXPECT_EQ(client->PingSamples()[0], 40);

  // A server never pings.
  auto server_side = Connected(true);
  clock.AdvanceMs(10000);
  EXPECT_EQ(Next(*server_side), nullptr);
  // No ping timer exists on the server side, so no send deadline is reported.
  EXPECT_EQ(server_side->TimeUntilNextSend(Now()), TSingleConnection::kNoDeadline);
}

TEST_F(ConnectionTest, ConnectedServerAnswersPingsAndDropsStaleMaintenance) {
  auto c = Connected(true);
  // With 1 expected, maintenance sequence 3 arriving counts 1 and 2 as lost and moves the expected
  // sequence to 4.
  EXPECT_TRUE(c->ReceiveMaintenance(Maintenance(kMaintPing, kConn, kPlayer, 3)));
  EXPECT_EQ(c->PacketsLost(), 2);  // 1 and 2 never came
  EXPECT_EQ(c->MaintenanceSeqIn(), 4u);
  EXPECT_FALSE(c->ReceiveMaintenance(Maintenance(kMaintPing, kConn, kPlayer, 3)));  // stale
  PacketPtr reply = Next(*c);
  ASSERT_NE(reply, nullptr);
  ASSERT_EQ(reply->Size(), 24u);
  TMaintenanceView view(*reply);
  EXPECT_EQ(view.Type(), kMaintPingReply);
  // The reply echoes the ping's sequence at offset 20, making it 24 bytes long.
  EXPECT_EQ(GetU32(reply->Data(), 20), 3u);
  EXPECT_EQ(view.Sequence(), 2u);
  EXPECT_EQ(view.ConnectionId(), kConn);
  EXPECT_TRUE(CheckChecksum(*reply));
  EXPECT_EQ(Next(*c), nullptr);
  EXPECT_EQ(c->PacketsReceived(), 1u);  // the LoginEnd ACK only: maintenance is not counted

  // A login reply leaves with connection id 0.
  c->QueueMaintenance(NewMaintenance(kMaintLoginReply, 0, kPlayer, 372));
  PacketPtr login = Next(*c);
  ASSERT_NE(login, nullptr);
  EXPECT_EQ(TMaintenanceView(*login).ConnectionId(), 0u);
  // Maintenance numbering continues from the ping reply's 2.
  EXPECT_EQ(TMaintenanceView(*login).Sequence(), 3u);
}

// The receive timeout is 2000 ms in the login state and 15000 ms once connected;
// RestartReceiveClock starts the count again.
TEST_F(ConnectionTest, ReceiveTimeoutFollowsTheState) {
  EXPECT_EQ(server.TimeUntilTimeout(Now()), 2000u);
  clock.AdvanceMs(1500);
  EXPECT_EQ(server.TimeUntilTimeout(Now()), 500u);
  server.RestartReceiveClock();
  EXPECT_EQ(server.TimeUntilTimeout(Now()), 2000u);
  // A new connection starts its receive clock at creation, 1500 ms into this test.
  auto c = Connected(true);
  clock.AdvanceMs(14999);
  EXPECT_EQ(c->TimeUntilTimeout(Now()), 1u);
  clock.AdvanceMs(1);
  EXPECT_EQ(c->TimeUntilTimeout(Now()), 0u);
}

// Loss is lost/(lost+received) in units of 1/10000, rounded half to even; for example, 3 lost and
// 19997 received give 1.5, which rounds to 2.
TEST_F(ConnectionTest, PacketLossRoundsHalvesToEven) {
  EXPECT_EQ(server.PacketLoss(), 0);
  struct Case {
    uint16_t gap;  // voice packets skipped before the received ones
    int received;
    uint16_t loss;
  };
  const Case cases[] = {
      {1, 2, 3333},   // 3333.3
      {2, 1, 6667},   // 6666.7
      {1, 19999, 0},  // 0.5 -> 0
      {3, 19997, 2},  // 1.5 -> 2
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.received);
    TSingleConnection conn(true, clock, kPlayer, kConn, "", 0, 1);
    PacketPtr voice = VoiceC2S(kConn, kPlayer, 0);
    // With 1 expected, sequence 1+gap records exactly `gap` losses.
    conn.ReceiveVoice(static_cast<uint16_t>(1 + c.gap));
    // Only CountReceived adds to received; ReceiveVoice did not.
    for (int i = 0; i < c.received; ++i) conn.CountReceived(*voice);
    EXPECT_EQ(conn.PacketsLost(), c.gap);
    EXPECT_EQ(conn.PacketLoss(), c.loss);
  }
}

}  // namespace
}  // namespace halvane
