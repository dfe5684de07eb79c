/*
 * Drives TCustomPacketBuffer in its server and client roles on a manual clock. Datagrams go in
 * through StoreReceivedPacket and come out through PollReceived, PollPacketToSend and the batch
 * calls. The tests pin down rejection reasons and their texts, ACKs and duplicates, queue bounds
 * that refuse rather than throw, and round-robin order between connections. They also cover lookup
 * by player id against lookup by connection key, timeout and close events at their exact instants,
 * wait-time deadlines, the Settled condition, saturated byte counters, shared-body voice copies
 * with packet reuse, and shutdown. Most tests start from a connection made by AddConnection, which
 * Connect promotes to csConnected where that state matters.
 */
#include "transport/packet_buffers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>

#include "protocol/packet_headers.h"
#include "test_packets.h"

namespace halvane {
namespace {

using testing::Ack;
using testing::Command;
using testing::Maintenance;
using testing::VoiceC2S;
using testing::VoiceS2C;

// Holds one server-role and one client-role buffer on a shared manual clock. Tests that need fresh
// state build their own buffer on the same clock.
class PacketBufferTest : public ::testing::Test {
 public:  // the case tables call the helpers
  // A server connection brought to csConnected by an acknowledged LoginEnd.
  void Connect(TCustomPacketBuffer& buffer, uint32_t player, uint32_t conn) {
    buffer.AddConnection(player, conn, testing::kPeerIP, testing::kPeerPort, 1);
    buffer.SendPacket(NewCommand(kCommandLoginEnd, 0, player, 24), false);
    PacketPtr login_end = buffer.PollPacketToSend();
    ASSERT_NE(login_end, nullptr);
    // The LoginEnd must be taken from the send queue first, because its ACK echoes the sequence
    // the buffer stamped on it. Acknowledging that sequence is what moves a server connection from
    // csLogin to csConnected.
    buffer.StoreReceivedPacket(Ack(conn, player, TCommandView(*login_end).Sequence()));
    ASSERT_EQ(buffer.ConnectionState(player), TConnectionState::csConnected);
  }

  // Takes every queued outbound packet in the order PollPacketToSend yields them, leaving the send
  // side empty for the next assertion.
  std::vector<PacketPtr> DrainSend(TCustomPacketBuffer& buffer) {
    std::vector<PacketPtr> out;
    while (PacketPtr p = buffer.PollPacketToSend()) out.push_back(std::move(p));
    return out;
  }

  TManualClock clock;
  TCustomPacketBuffer server{true, clock};
  TCustomPacketBuffer client{false, clock};
};

// For each case a fresh buffer is built and set up. One datagram is then fed in, and the test
// checks the reason text, that nothing was delivered, that the datagram was still counted as
// received, and how many ACKs went out.
TEST_F(PacketBufferTest, EachRejectionHasItsMessage) {
  struct Case {
    const char* message;
    bool is_server;
    std::function<PacketPtr(PacketBufferTest&, TCustomPacketBuffer&)> arrange;
    // True only for the command received while closing, whose ACK stays queued even though its
    // delivery is refused.
    bool ack_queued = false;
  };
  const Case cases[] = {
      {"Invalid Packet", true,
       [](auto&, auto&) {
         PacketPtr p = Command(5, 1, 1, 1);
         p->SetSize(23);  // too short for a COMMAND
         return p;
       }},
      {"Invalid Packet", true,
       [](auto&, auto&) {
         PacketPtr p = Command(5, 1, 1, 1, 0, 40);
         p->Data()[30] ^= 1;  // payload changed after the checksum
         return p;
       }},
      {"C2S recv on Client", false, [](auto&, auto&) { return VoiceC2S(1, 1, 1); }},
      {"S2C recv on Server", true, [](auto&, auto&) { return VoiceS2C(1, 1, 1); }},
      {"wrong Connection + player combo", true,
       [](auto&, TCustomPacketBuffer& b) {
         // Player 7 is registered under connection 42, so a datagram naming connection 43 for that
         // player fails the pairing check.
         b.AddConnection(7, 42, "", 0, 1);
         return Command(5, 43, 7, 1);
       }},
      {"recv data after close", true,
       [](PacketBufferTest& t, TCustomPacketBuffer& b) {
         // After Connect, a closing send of command 101 whose ACK comes back moves the connection
         // to csClosed. Any later data from the peer is then refused.
         t.Connect(b, 7, 42);
         b.SendPacket(NewCommand(101, 0, 7, 24), true);
         PacketPtr last = b.PollPacketToSend();
         b.StoreReceivedPacket(Ack(42, 7, TCommandView(*last).Sequence()));
         EXPECT_EQ(b.ConnectionState(7), TConnectionState::csClosed);
         return Command(5, 42, 7, 1);
       }},
      {"recv command while closing.", true,
       [](auto&, TCustomPacketBuffer& b) {
         // The connection is still in login when the closing send is made, which puts it in
         // csClosing before the datagram arrives.
         b.AddConnection(7, 42, "", 0, 1);
         b.SendPacket(NewCommand(101, 0, 7, 24), true);
         return Command(5, 42, 7, 1);
       },
       true},
      {"Recv voice data during login", true,
       [](auto&, TCustomPacketBuffer& b) {
         // A connection that has only been added is still in login, where voice is refused.
         b.AddConnection(7, 42, "", 0, 1);
         return VoiceC2S(42, 7, 1);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    TCustomPacketBuffer buffer(c.is_server, clock);
    PacketPtr datagram = c.arrange(*this, buffer);
    // Read after arrange, because arrange may itself have stored packets, as the closed case does
    // with its ACK. Rejected datagrams still move this counter by exactly one.
    uint32_t received_before = buffer.GetBufferStats().PacketsReceived;
    std::optional<TRejectReason> rejected = buffer.StoreReceivedPacket(std::move(datagram));
    if (rejected) {
      EXPECT_EQ(RejectText(*rejected), c.message);
    } else {
      ADD_FAILURE() << "accepted";
    }
    EXPECT_EQ(buffer.ReceivedCount(), 0);
    EXPECT_EQ(buffer.GetBufferStats().PacketsReceived, received_before + 1);
    // Nothing goes back for a rejected datagram, except the ACK of a command
    // that arrived while closing (that effect stays).
    std::vector<PacketPtr> sent = DrainSend(buffer);
    int acks = 0;
    for (auto& p : sent) acks += IsAck(*p) ? 1 : 0;
    EXPECT_EQ(acks, c.ack_queued ? 1 : 0);
  }
}

// A datagram for an unregistered player produces exactly one error log line, in the
// StoreReceivedPacket category at depth lmdAll, and leaves nothing to send or deliver.
TEST_F(PacketBufferTest, UnknownPlayerIsLoggedAndDropped) {
  testing::ScopedCaptureLog log;
  server.StoreReceivedPacket(Command(5, 1, 99, 1));
  ASSERT_EQ(log.Lines().size(), 1u);
  EXPECT_EQ(log.Lines()[0].message, "playerid 99 not found");
  EXPECT_EQ(log.Lines()[0].category, "StoreReceivedPacket");
  EXPECT_EQ(log.Lines()[0].type, lmtError);
  EXPECT_EQ(log.Lines()[0].depth, lmdAll);
  EXPECT_EQ(server.PollPacketToSend(), nullptr);
  EXPECT_EQ(server.ReceivedCount(), 0);
}

// A server treats a maintenance login request with connection id 0 as login traffic. It is
// delivered with no connection and with the sender's address attached, so the listener can create
// one.
TEST_F(PacketBufferTest, LoginTrafficIsDeliveredWithoutAConnection) {
  testing::ScopedCaptureLog log;
  server.StoreReceivedPacket(Maintenance(kMaintLoginRequest, 0, 0, 1, 180));
  auto received = server.PollReceived();
  ASSERT_TRUE(received);
  EXPECT_EQ(received->Event, TReceiveEvent::rePacket);
  EXPECT_EQ(received->PlayerId, 0u);
  ASSERT_NE(received->Packet, nullptr);
  EXPECT_EQ(received->Packet->Size(), 180u);
  EXPECT_EQ(received->Packet->PeerIP, testing::kPeerIP);

  // With a connection id it is not login traffic: player 0 is looked up.
  server.StoreReceivedPacket(Maintenance(kMaintLoginRequest, 5, 0, 1, 180));
  EXPECT_FALSE(server.PollReceived());
  // The only log line so far comes from the request with connection id 5. The first request logged
  // nothing.
  ASSERT_EQ(log.Lines().size(), 1u);
  EXPECT_EQ(log.Lines()[0].message, "playerid 0 not found");

  // A client takes the server's login reply, which names the new player.
  client.StoreReceivedPacket(Maintenance(kMaintLoginReply, 0, 7, 2, 372));
  received = client.PollReceived();
  ASSERT_TRUE(received);
  EXPECT_EQ(received->Event, TReceiveEvent::rePacket);
  // The delivered player id comes from the reply's header (7), since the client has no connection
  // yet to supply it.
  EXPECT_EQ(received->PlayerId, 7u);
  // A login request is nothing a client expects.
  client.StoreReceivedPacket(Maintenance(kMaintLoginRequest, 0, 0, 1, 180));
  EXPECT_FALSE(client.PollReceived());
  // The misdirected request adds the second log line and is not delivered.
  EXPECT_EQ(log.Lines().size(), 2u);
}

// A peer that sends without ever reading fills its connection's queues; its
// datagrams are then refused for a full queue, as values, and the server's
// state stays whole. Duplicates of one command fill the ACK queue, pings
// the maintenance queue.
TEST_F(PacketBufferTest, APeerThatNeverReadsIsRefusedForAFullQueueNotThrownAt) {
  // Every datagram repeats sequence 1 with a rising resend count. The first is delivered, and each
  // copy still wants an ACK. The ACK queue therefore fills after kQueueMaxItems accepted
  // datagrams, and the remaining kQueueMaxItems are refused.
  server.AddConnection(7, 42, "", 0, 1);
  size_t refused = 0;
  for (uint16_t i = 0; i < 2 * TSingleConnection::kQueueMaxItems; ++i) {
    std::optional<TRejectReason> reason;
    EXPECT_NO_THROW(reason = server.StoreReceivedPacket(Command(5, 42, 7, 1, i, 116)));
    if (reason == TRejectReason::rrQueueFull) ++refused;
  }
  EXPECT_EQ(refused, static_cast<size_t>(TSingleConnection::kQueueMaxItems));
  ASSERT_TRUE(server.PollReceived());  // the command itself, once
  EXPECT_FALSE(server.PollReceived());
  // One ACK for each accepted datagram: the delivered command and its first kQueueMaxItems - 1
  // copies.
  EXPECT_EQ(DrainSend(server).size(), static_cast<size_t>(TSingleConnection::kQueueMaxItems));

  // Pings: each wants a reply; past the bound the reply is simply not made.
  Connect(server, 8, 43);
  for (uint32_t i = 2; i < 2 + 2 * TSingleConnection::kQueueMaxItems; ++i) {
    EXPECT_NO_THROW(server.StoreReceivedPacket(Maintenance(kMaintPing, 43, 8, i)));
  }
  // The replies stop at the queue bound, and the extra pings leave the connection connected.
  EXPECT_EQ(DrainSend(server).size(), static_cast<size_t>(TSingleConnection::kQueueMaxItems));
  EXPECT_EQ(server.ConnectionState(8), TConnectionState::csConnected);
}

// The same command arrives twice, with resend counts 0 and then 1. Both copies are acknowledged,
// each ACK echoing that copy's resend count and sequence 1, but only the first copy is delivered.
TEST_F(PacketBufferTest, DuplicateCommandGivesTwoAcksAndOneDelivery) {
  server.AddConnection(7, 42, "", 0, 1);
  server.StoreReceivedPacket(Command(5, 42, 7, 1, 0, 116));
  server.StoreReceivedPacket(Command(5, 42, 7, 1, 1, 116));
  auto received = server.PollReceived();
  ASSERT_TRUE(received);
  EXPECT_EQ(received->Event, TReceiveEvent::rePacket);
  EXPECT_EQ(received->PlayerId, 7u);
  EXPECT_EQ(received->Packet->Size(), 116u);
  EXPECT_FALSE(server.PollReceived());
  std::vector<PacketPtr> sent = DrainSend(server);
  ASSERT_EQ(sent.size(), 2u);
  for (uint16_t resend = 0; resend < 2; ++resend) {
    ASSERT_TRUE(IsAck(*sent[resend]));
    EXPECT_EQ(TAckView(*sent[resend]).ResendCount(), resend);
    EXPECT_EQ(TAckView(*sent[resend]).Sequence(), 1u);
    EXPECT_EQ(sent[resend]->PeerIP, testing::kPeerIP);  // learnt from the datagram
    EXPECT_EQ(sent[resend]->PeerPort, testing::kPeerPort);
  }
  TConnectionStats stats;
  ASSERT_TRUE(server.GetConnectionStats(7, stats));
  EXPECT_EQ(stats.PacketsReceived, 2u);
  // Both 116-byte copies count, so 2 x 116 = 232 bytes in. The two ACKs make 32 bytes out, which
  // is 16 bytes per ACK.
  EXPECT_EQ(stats.BytesReceived, 232u);
  EXPECT_EQ(stats.PacketsSent, 2u);
  EXPECT_EQ(stats.BytesSent, 32u);
}

// Two connections each queue 100 voice packets. Polling alternates between them packet by packet
// and never yields the same player twice in a row.
TEST_F(PacketBufferTest, BusyConnectionsTakeTurnsPacketByPacket) {
  server.AddConnection(1, 11, "", 0, 1);
  server.AddConnection(2, 22, "", 0, 1);
  for (int i = 0; i < 100; ++i) {
    server.SendPacket(VoiceS2C(0, 1, 0), false);
    server.SendPacket(VoiceS2C(0, 2, 0), false);
  }
  std::vector<PacketPtr> sent = DrainSend(server);
  ASSERT_EQ(sent.size(), 200u);
  for (size_t i = 1; i < sent.size(); ++i) {
    ASSERT_NE(PlayerId(*sent[i]), PlayerId(*sent[i - 1])) << "at " << i;
  }
  EXPECT_EQ(server.GetBufferStats().PacketsSent, 200u);
  // The expected total implies 26 bytes for each VoiceS2C built by the helper, so 200 x 26.
  EXPECT_EQ(server.GetBufferStats().BytesSent, 200 * 26);
}

TEST_F(PacketBufferTest, SendPacketDropsSilentlyWhatCannotGo) {
  server.AddConnection(7, 42, "", 0, 1);
  server.SendPacket(VoiceS2C(0, 99, 0), false);            // no such player
  server.SendPacket(Ack(0, 7, 1), false);                  // an ACK is the transport's own
  server.SendPacket(VoiceC2S(0, 7, 0), false);             // wrong direction for a server
  server.SendPacket(std::make_unique<TPacket>(5), false);  // no kind at all
  EXPECT_EQ(server.PollPacketToSend(), nullptr);

  // Once a closing command is queued the connection is csClosing. Anything sent after that, a
  // second closing command included, is dropped without an exception, so only command 101 leaves.
  server.SendPacket(NewCommand(101, 0, 7, 24), true);
  EXPECT_EQ(server.ConnectionState(7), TConnectionState::csClosing);
  server.SendPacket(VoiceS2C(0, 7, 0), false);
  EXPECT_NO_THROW(server.SendPacket(NewCommand(102, 0, 7, 24), true));
  std::vector<PacketPtr> sent = DrainSend(server);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(TCommandView(*sent[0]).Code(), 101);
}

TEST_F(PacketBufferTest, SendPacketToAFullQueueIsRefusedAndKeepsTheState) {
  using TSendOutcome = TCustomPacketBuffer::TSendOutcome;
  // SendPacket reports its outcome as dropped (no connection), queued, or refused for a full
  // queue.
  EXPECT_EQ(server.SendPacket(VoiceS2C(0, 7, 0), false), TSendOutcome::soDropped);  // no connection
  server.AddConnection(7, 42, "", 0, 1);
  for (int i = 0; i < TSingleConnection::kQueueMaxItems; ++i) {
    ASSERT_EQ(server.SendPacket(VoiceS2C(0, 7, 0), false), TSendOutcome::soQueued);
  }
  // Refused, and the close it asked for is not made either.
  EXPECT_EQ(server.SendPacket(VoiceS2C(0, 7, 0), true), TSendOutcome::soQueueFull);
  EXPECT_EQ(server.ConnectionState(7), TConnectionState::csLogin);
  // Only the accepted packets are queued, and the drain shows that kQueueMaxItems is 1024 here.
  EXPECT_EQ(DrainSend(server).size(), 1024u);
}

// Two connections share player id 7. Lookup by player id finds the newest (300) until it is
// removed, then the older one (100) again. Player 8's connection is untouched throughout.
TEST_F(PacketBufferTest, TheNewestConnectionOfAPlayerIdAnswersUntilRemoved) {
  server.AddConnection(7, 100, testing::kPeerIP, testing::kPeerPort, 1);
  server.AddConnection(8, 200, testing::kPeerIP, testing::kPeerPort, 1);
  server.AddConnection(7, 300, testing::kPeerIP, testing::kPeerPort, 1);
  TConnectionStats stats;
  ASSERT_TRUE(server.GetConnectionStats(7, stats));
  EXPECT_EQ(stats.ConnectionId, 300u);
  server.RemoveConnection(7);  // the newest goes; the older one answers again
  ASSERT_TRUE(server.GetConnectionStats(7, stats));
  EXPECT_EQ(stats.ConnectionId, 100u);
  server.SendPacket(NewCommand(100, 0, 7, 24), false);
  PacketPtr sent = server.PollPacketToSend();
  ASSERT_NE(sent, nullptr);
  EXPECT_EQ(ConnectionId(*sent), 100u);
  server.RemoveConnection(7);
  EXPECT_FALSE(server.GetConnectionStats(7, stats));
  server.RemoveConnection(7);  // nothing left: nothing happens
  // Only player 8's connection remains.
  EXPECT_EQ(server.ConnectionCount(), 1);
  ASSERT_TRUE(server.GetConnectionStats(8, stats));
  EXPECT_EQ(stats.ConnectionId, 200u);
}

// Refused logins all carry player id 0: when the oldest of them times out,
// it is that one that goes, not the newest, whose reply is still queued.
TEST_F(PacketBufferTest, AnExpiredConnectionIsRemovedByItsKeyNotByItsPlayerId) {
  // AddConnection returns a distinct key even for the same player id 0, so each login attempt can
  // be removed on its own.
  const TConnectionKey old_a = server.AddConnection(0, 100, testing::kPeerIP, 1, 1);
  const TConnectionKey old_b = server.AddConnection(0, 200, testing::kPeerIP, 2, 1);
  EXPECT_NE(old_a, old_b);
  // After 1500 ms plus the 500 below, the first two connections are 2000 ms old, which is the
  // login timeout. The fresh one is only 500 ms old.
  clock.AdvanceMs(1500);
  const TConnectionKey fresh = server.AddConnection(0, 300, testing::kPeerIP, 3, 1);
  server.SendPacket(Maintenance(4, 0, 0, 1), false);  // the reply for the newest
  clock.AdvanceMs(500);                               // the two older ones expire

  std::set<TConnectionKey> expired;
  for (int i = 0; i < 2; ++i) {
    auto event = server.PollReceived();
    ASSERT_TRUE(event);
    EXPECT_EQ(event->Event, TReceiveEvent::reTimedOut);
    EXPECT_EQ(event->PlayerId, 0u);
    expired.insert(event->Connection);
    // Removal goes by the event's key. Removing by player id 0 would hit the newest connection
    // instead.
    server.RemoveConnection(event->Connection);
  }
  EXPECT_EQ(expired, (std::set<TConnectionKey>{old_a, old_b}));
  EXPECT_FALSE(server.PollReceived());
  EXPECT_EQ(server.ConnectionCount(), 1);
  PacketPtr reply = server.PollPacketToSend();
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(reply->PeerPort, 3);  // it went out through the newest connection

  server.RemoveConnection(old_a);  // gone already: nothing happens
  // kNone names no connection, so removing it changes nothing.
  server.RemoveConnection(TConnectionKey::kNone);
  EXPECT_EQ(server.ConnectionCount(), 1);
  // Removing an older connection by key leaves the newest one answering.
  server.AddConnection(0, 400, testing::kPeerIP, 4, 1);
  server.RemoveConnection(fresh);
  TConnectionStats stats;
  ASSERT_TRUE(server.GetConnectionStats(0, stats));
  // Lookup by player id 0 now answers with connection 400, the newest one left.
  EXPECT_EQ(stats.ConnectionId, 400u);
}

// A delivered packet names the connection it came through, so that a drop
// request ends that one.
TEST_F(PacketBufferTest, DeliveredPacketsNameTheirConnection) {
  // Connect leaves the connection in csConnected, so the voice datagram is accepted and delivered
  // carrying its connection's key.
  Connect(server, 7, 42);
  server.StoreReceivedPacket(VoiceC2S(42, 7, 1));
  auto voice = server.PollReceived();
  ASSERT_TRUE(voice);
  ASSERT_EQ(voice->Event, TReceiveEvent::rePacket);
  EXPECT_NE(voice->Connection, TConnectionKey::kNone);
  // Removing by that key removes the only connection.
  server.RemoveConnection(voice->Connection);
  EXPECT_EQ(server.ConnectionCount(), 0);

  server.StoreReceivedPacket(Maintenance(kMaintLoginRequest, 0, 0, 1, 180));
  auto login = server.PollReceived();
  ASSERT_TRUE(login);
  EXPECT_EQ(login->Connection, TConnectionKey::kNone);  // a login has no connection yet
}

// For an unknown player, GetConnectionStats returns false, zeroes ConnectionId and empties PeerIP.
// It leaves counters such as PacketsSent as the caller set them.
TEST_F(PacketBufferTest, StatsOfAnUnknownPlayerClearOnlyIdAndAddress) {
  TConnectionStats stats;
  stats.ConnectionId = 5;
  stats.PeerIP = "old";
  stats.PacketsSent = 77;
  EXPECT_FALSE(server.GetConnectionStats(3, stats));
  EXPECT_EQ(stats.ConnectionId, 0u);
  EXPECT_EQ(stats.PeerIP, "");
  EXPECT_EQ(stats.PacketsSent, 77u);
}

TEST_F(PacketBufferTest, PeerFollowsTheLastAcceptedPacket) {
  // An accepted datagram from a new address moves both the connection's peer and the address of
  // its queued ACK. A datagram refused for its connection id moves neither, though it still counts
  // as received, for a total of 2.
  server.AddConnection(7, 42, "198.51.100.1", 9000, 1);
  PacketPtr moved = Command(5, 42, 7, 1);
  moved->SetPeer("203.0.113.5", 6000);
  server.StoreReceivedPacket(std::move(moved));
  PacketPtr wrong = Command(5, 41, 7, 2);  // rejected: must not move the peer
  wrong->SetPeer("203.0.113.66", 1);
  EXPECT_EQ(server.StoreReceivedPacket(std::move(wrong)), TRejectReason::rrWrongConnection);
  TConnectionStats stats;
  ASSERT_TRUE(server.GetConnectionStats(7, stats));
  EXPECT_EQ(stats.PeerIP, "203.0.113.5");
  EXPECT_EQ(stats.PeerPort, 6000);
  PacketPtr ack = server.PollPacketToSend();
  ASSERT_NE(ack, nullptr);
  EXPECT_EQ(ack->PeerIP, "203.0.113.5");
  EXPECT_EQ(server.GetBufferStats().PacketsReceived, 2u);
}

// Each direction moves 65 packets of 2^26 bytes: 65 x 67,108,864 = 4,362,076,160, which passes
// 2^32 - 1 = 4,294,967,295. The per-connection counters stop at that maximum.
TEST_F(PacketBufferTest, ByteCountsAbove32BitsAreReportedSaturated) {
  Connect(server, 7, 42);
  constexpr size_t kBig = 64u << 20;  // 65 of these pass 2^32
  PacketPtr in = VoiceC2S(42, 7, 1, kBig);
  PacketPtr out = VoiceS2C(0, 7, 0, kBig);
  for (uint16_t i = 0; i < 65; ++i) {
    // Writes a new sequence, i + 1, at offset 12 before each store, so each reuse of the same
    // packet counts as a new datagram rather than a duplicate.
    PutU16(in->Data(), 12, static_cast<uint16_t>(i + 1));
    server.StoreReceivedPacket(std::move(in));
    auto received = server.PollReceived();
    ASSERT_TRUE(received && received->Packet);
    in = std::move(received->Packet);
    server.SendPacket(std::move(out), false);
    out = server.PollPacketToSend();
    ASSERT_NE(out, nullptr);
  }
  TConnectionStats stats;
  ASSERT_TRUE(server.GetConnectionStats(7, stats));
  EXPECT_EQ(stats.BytesReceived, 4294967295u);
  EXPECT_EQ(stats.BytesSent, 4294967295u);
  EXPECT_EQ(stats.PacketsReceived, 66u);  // and the LoginEnd ACK
  EXPECT_EQ(stats.PacketLoss, 0);
  // The buffer's own totals are 64-bit.
  EXPECT_EQ(server.GetBufferStats().BytesSent, int64_t{65} * kBig + 24);
}

// For each state, nothing is reported one millisecond before the timeout, and the wait is 1 ms. At
// the instant itself the event is reported again on every poll until the connection is removed,
// after which the wait is unlimited. Login and closing end after 2000 ms, connected after 15000
// ms.
TEST_F(PacketBufferTest, ReceiveTimeoutsAreReportedAtTheirInstants) {
  struct Case {
    const char* name;
    std::function<void(PacketBufferTest&, TCustomPacketBuffer&)> arrange;
    int64_t after_ms;
    TReceiveEvent event;
  };
  const Case cases[] = {
      {"login", [](auto&, TCustomPacketBuffer& b) { b.AddConnection(7, 42, "", 0, 1); }, 2000,
       TReceiveEvent::reTimedOut},
      {"connected", [](PacketBufferTest& t, TCustomPacketBuffer& b) { t.Connect(b, 7, 42); }, 15000,
       TReceiveEvent::reTimedOut},
      {"closing",
       [](PacketBufferTest& t, TCustomPacketBuffer& b) {
         t.Connect(b, 7, 42);
         b.SendPacket(NewCommand(101, 0, 7, 24), true);
       },
       2000, TReceiveEvent::reClosed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TCustomPacketBuffer buffer(true, clock);
    c.arrange(*this, buffer);
    uint32_t wait = 0;
    // Leaves exactly 1 ms before the deadline, for example 1999 ms for login.
    clock.AdvanceMs(c.after_ms - 1);
    EXPECT_FALSE(buffer.PollReceived(&wait));
    EXPECT_EQ(wait, 1u);
    clock.AdvanceMs(1);
    for (int again = 0; again < 2; ++again) {  // reported until removed
      auto received = buffer.PollReceived(&wait);
      ASSERT_TRUE(received);
      EXPECT_EQ(received->Event, c.event);
      EXPECT_EQ(received->PlayerId, 7u);
      // Timeout and close events carry no packet.
      EXPECT_EQ(received->Packet, nullptr);
    }
    buffer.RemoveConnection(7);
    EXPECT_EQ(buffer.ConnectionCount(), 0);
    EXPECT_FALSE(buffer.PollReceived(&wait));
    EXPECT_EQ(wait, kInfinite);
  }
}

// Connection 8's voice is stored before the ACK that closes connection 7, yet the close is polled
// first. The ACK closes the connection at once, without waiting for the closing timeout, and
// events are returned ahead of queued packets.
TEST_F(PacketBufferTest, AckOfTheLastCommandClosesAtOnceAndEventsComeBeforePackets) {
  Connect(server, 7, 42);
  Connect(server, 8, 43);
  server.SendPacket(NewCommand(101, 0, 7, 24), true);
  PacketPtr last = server.PollPacketToSend();
  ASSERT_NE(last, nullptr);
  clock.AdvanceMs(10);
  server.StoreReceivedPacket(VoiceC2S(43, 8, 1));
  server.StoreReceivedPacket(Ack(42, 7, TCommandView(*last).Sequence()));
  auto first = server.PollReceived();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Event, TReceiveEvent::reClosed);
  EXPECT_EQ(first->PlayerId, 7u);
  server.RemoveConnection(7);
  auto second = server.PollReceived();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->Event, TReceiveEvent::rePacket);
  EXPECT_EQ(second->PlayerId, 8u);
}

TEST_F(PacketBufferTest, SettledOnlyWhenNothingIsOnItsWay) {
  EXPECT_TRUE(server.Settled());
  Connect(server, 7, 42);
  EXPECT_FALSE(server.Settled()) << "the taker of the LoginEnd has not come back";
  // Settled requires a further poll that finds nothing, which marks the previous taker's packet as
  // handled.
  EXPECT_EQ(server.PollPacketToSend(), nullptr);
  EXPECT_TRUE(server.Settled());

  // Outbound: queued, then taken, then in flight until acknowledged.
  server.SendPacket(NewCommand(100, 0, 7, 24), false);
  EXPECT_FALSE(server.Settled()) << "queued";
  PacketPtr command = server.PollPacketToSend();
  ASSERT_NE(command, nullptr);
  EXPECT_FALSE(server.Settled()) << "taken, not acknowledged";
  server.StoreReceivedPacket(Ack(42, 7, TCommandView(*command).Sequence()));
  EXPECT_FALSE(server.Settled()) << "the taker has not come back";
  EXPECT_EQ(server.PollPacketToSend(), nullptr);
  EXPECT_TRUE(server.Settled());

  // Inbound: delivered, taken by the consumer, handled; its ACK goes out.
  server.StoreReceivedPacket(Command(5, 42, 7, 1, 0, 24));
  EXPECT_FALSE(server.Settled()) << "delivered";
  ASSERT_TRUE(server.PollReceived());
  EXPECT_FALSE(server.Settled()) << "consumer busy, ACK queued";
  // The empty poll ends the consumer's turn, but the ACK for the command is still queued.
  EXPECT_FALSE(server.PollReceived());
  EXPECT_FALSE(server.Settled()) << "ACK queued";
  EXPECT_EQ(DrainSend(server).size(), 1u);
  EXPECT_TRUE(server.Settled());

  // A closed connection still has its event to give.
  server.SendPacket(NewCommand(101, 0, 7, 24), true);
  PacketPtr last = server.PollPacketToSend();
  ASSERT_NE(last, nullptr);
  server.StoreReceivedPacket(Ack(42, 7, TCommandView(*last).Sequence()));
  EXPECT_EQ(server.PollPacketToSend(), nullptr);
  EXPECT_FALSE(server.Settled()) << "closed, not yet removed";
  ASSERT_TRUE(server.PollReceived());
  server.RemoveConnection(7);
  EXPECT_FALSE(server.PollReceived());
  EXPECT_TRUE(server.Settled());
}

// 20 ms after the command is taken, its resend is 40 ms away, so the first resend falls 60 ms
// after sending. The login timeout is 2000 - 20 = 1980 ms away.
TEST_F(PacketBufferTest, WaitTimesAreTheNearestDeadlines) {
  uint32_t wait = 0;
  EXPECT_EQ(server.PollPacketToSend(&wait), nullptr);
  EXPECT_EQ(wait, kInfinite);
  server.AddConnection(7, 42, "", 0, 1);
  server.SendPacket(NewCommand(5, 0, 7, 24), false);
  ASSERT_NE(server.PollPacketToSend(&wait), nullptr);
  clock.AdvanceMs(20);
  EXPECT_EQ(server.PollPacketToSend(&wait), nullptr);
  EXPECT_EQ(wait, 40u);  // the resend
  EXPECT_FALSE(server.PollReceived(&wait));
  EXPECT_EQ(wait, 1980u);  // the login timeout

  // A connected client's keepalive is a deadline even with nothing in flight;
  // before that it pings nothing, so there is nothing to wake up for.
  client.AddConnection(7, 42, "", 0, 1);
  EXPECT_EQ(client.PollPacketToSend(&wait), nullptr);
  EXPECT_EQ(wait, kInfinite);
  client.StoreReceivedPacket(Command(kCommandLoginEnd, 42, 7, 1));
  ASSERT_NE(client.PollPacketToSend(&wait), nullptr);  // its ACK
  clock.AdvanceMs(1000);
  EXPECT_EQ(client.PollPacketToSend(&wait), nullptr);
  EXPECT_EQ(wait, 2000u);
}

// The received queue is filled to kReceivedMaxItems with login requests, so the command cannot be
// delivered. It is refused with rrQueueFull and gets no ACK, unlike a duplicate.
TEST_F(PacketBufferTest, CommandThatCannotBeDeliveredIsNotAcknowledged) {
  server.AddConnection(7, 42, "", 0, 1);
  for (int i = 0; i < TCustomPacketBuffer::kReceivedMaxItems; ++i) {
    server.StoreReceivedPacket(Maintenance(kMaintLoginRequest, 0, 0, 1, 180));
  }
  EXPECT_EQ(server.StoreReceivedPacket(Maintenance(kMaintLoginRequest, 0, 0, 1, 180)),
            TRejectReason::rrQueueFull);
  EXPECT_EQ(server.StoreReceivedPacket(Command(5, 42, 7, 1)), TRejectReason::rrQueueFull);
  EXPECT_EQ(server.PollPacketToSend(), nullptr);  // no ACK: the client will resend

  ASSERT_TRUE(server.PollReceived());  // the listener takes one
  // With one slot free, the resent copy (resend count 1) is delivered and acknowledged with that
  // count, which fills the queue again.
  server.StoreReceivedPacket(Command(5, 42, 7, 1, 1));
  PacketPtr ack = server.PollPacketToSend();
  ASSERT_NE(ack, nullptr);
  EXPECT_EQ(TAckView(*ack).ResendCount(), 1);
  EXPECT_EQ(server.ReceivedCount(), TCustomPacketBuffer::kReceivedMaxItems);
}

// A ping is handled inside the buffer. The reply echoes the ping's sequence 2 at offset 20, goes
// to the peer's address and carries a valid checksum.
TEST_F(PacketBufferTest, PingIsAnsweredNotDelivered) {
  Connect(server, 7, 42);
  server.StoreReceivedPacket(Maintenance(kMaintPing, 42, 7, 2));
  EXPECT_FALSE(server.PollReceived());
  PacketPtr reply = server.PollPacketToSend();
  ASSERT_NE(reply, nullptr);
  ASSERT_TRUE(IsMaintenance(*reply));
  EXPECT_EQ(TMaintenanceView(*reply).Type(), kMaintPingReply);
  EXPECT_EQ(GetU32(reply->Data(), 20), 2u);
  EXPECT_EQ(reply->PeerIP, testing::kPeerIP);
  EXPECT_TRUE(CheckChecksum(*reply));
}

// On a client, storing LoginEnd reaches csConnected with no ACK round trip. Both the LoginEnd and
// the voice packet after it are delivered.
TEST_F(PacketBufferTest, ClientConnectsWhenLoginEndIsDelivered) {
  client.AddConnection(7, 42, testing::kPeerIP, testing::kPeerPort, 1);
  client.StoreReceivedPacket(Command(kCommandLoginEnd, 42, 7, 1));
  EXPECT_EQ(client.ConnectionState(7), TConnectionState::csConnected);
  client.StoreReceivedPacket(VoiceS2C(42, 7, 1));
  ASSERT_TRUE(client.PollReceived());
  ASSERT_TRUE(client.PollReceived());
}

// After Shutdown the buffer hands out no packets, and both the polling and the blocking receive
// report reTerminated. New datagrams are ignored and not counted.
TEST_F(PacketBufferTest, AfterShutdownNothingIsTakenOrGiven) {
  Connect(server, 7, 42);
  server.SendPacket(VoiceS2C(0, 7, 0), false);
  EXPECT_FALSE(server.Shutdown(0));  // no worker thread reported
  EXPECT_TRUE(server.Terminated());
  EXPECT_EQ(server.PollPacketToSend(), nullptr);
  EXPECT_EQ(server.GetPacketToSend(), nullptr);
  auto received = server.PollReceived();
  ASSERT_TRUE(received);
  EXPECT_EQ(received->Event, TReceiveEvent::reTerminated);
  EXPECT_EQ(server.WaitForReceived().Event, TReceiveEvent::reTerminated);
  uint32_t before = server.GetBufferStats().PacketsReceived;
  server.StoreReceivedPacket(VoiceC2S(42, 7, 1));
  EXPECT_EQ(server.GetBufferStats().PacketsReceived, before);
  EXPECT_EQ(server.ReceivedCount(), 0);
}

}  // namespace
}  // namespace halvane

namespace halvane {
namespace {

TEST_F(PacketBufferTest, ABatchKeepsTheRotationAndEachConnectionsOrder) {
  server.AddConnection(1, 11, "", 0, 1);
  server.AddConnection(2, 22, "", 0, 1);
  server.AddConnection(3, 33, "", 0, 1);  // nothing to send
  for (int i = 0; i < 5; ++i) server.SendPacket(VoiceS2C(0, 1, 0), false);
  for (int i = 0; i < 2; ++i) server.SendPacket(VoiceS2C(0, 2, 0), false);

  std::vector<PacketPtr> batch;
  // Passing the same vector again hands back what it held and then fills it with more. All seven
  // packets are counted as sent once each, at 26 bytes apiece.
  ASSERT_TRUE(server.GetPacketsToSend(batch, 3));  // a bounded batch
  ASSERT_TRUE(server.GetPacketsToSend(batch, 64));
  // The first three (1, 2, 1) went back to the buffer; the rest comes in
  // one batch, starting where the rotation stopped.
  const std::vector<std::pair<uint32_t, uint16_t>> expected = {{2, 2}, {1, 3}, {1, 4}, {1, 5}};
  ASSERT_EQ(batch.size(), expected.size());
  for (size_t i = 0; i < batch.size(); ++i) {
    EXPECT_EQ(PlayerId(*batch[i]), expected[i].first) << i;
    EXPECT_EQ(GetU16(batch[i]->Data(), 12), expected[i].second) << i;
  }
  EXPECT_EQ(server.GetBufferStats().PacketsSent, 7u);
  EXPECT_EQ(server.GetBufferStats().BytesSent, 7 * 26);
}

// One connection holds three packets and the other holds one. The rotation alternates while both
// have packets, then drains the remaining connection: 1, 2, 1, 1.
TEST_F(PacketBufferTest, TheFirstBatchAlternatesBetweenBusyConnections) {
  server.AddConnection(1, 11, "", 0, 1);
  server.AddConnection(2, 22, "", 0, 1);
  for (int i = 0; i < 3; ++i) server.SendPacket(VoiceS2C(0, 1, 0), false);
  server.SendPacket(VoiceS2C(0, 2, 0), false);
  std::vector<PacketPtr> batch;
  ASSERT_TRUE(server.GetPacketsToSend(batch, 64));
  std::vector<uint32_t> order;
  for (const PacketPtr& p : batch) order.push_back(PlayerId(*p));
  EXPECT_EQ(order, (std::vector<uint32_t>{1, 2, 1, 1}));
}

TEST_F(PacketBufferTest, VoiceCopiesShareOneBodyAndReuseSentPackets) {
  server.AddConnection(1, 11, "", 0, 1);
  server.AddConnection(2, 22, "", 0, 1);
  server.AddConnection(3, 33, "", 0, 1);
  // Player 3 is closing, so its copy is skipped.
  server.SendPacket(NewCommand(101, 0, 3, 24), true);  // closing: hears nothing more
  DrainSend(server);

  std::vector<uint8_t> header(kVoiceS2CHeaderSize, 0);
  PutU16(header.data(), 0, kMagicVoiceS2C);
  header[3] = 0x33;
  PutU32(header.data(), 16, 77);  // the speaker
  const std::vector<uint8_t> body = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  // Player 99 has no connection and player 3 is closing, so three copies are made, two of them for
  // player 2. Each receiver's third field ends up in byte 2 of its copy's header.
  const TCustomPacketBuffer::TVoiceReceiver receivers[] = {
      {1, 11, 0}, {2, 22, 1}, {3, 33, 0}, {99, 9, 0}, {2, 22, 0}};
  EXPECT_EQ(server.SendVoiceCopies(header, body, receivers), 3u);

  std::vector<PacketPtr> batch;
  ASSERT_TRUE(server.GetPacketsToSend(batch, 64));
  ASSERT_EQ(batch.size(), 3u);
  const std::vector<std::pair<uint32_t, uint8_t>> expected = {{1, 0}, {2, 1}, {2, 0}};
  std::vector<const TPacket*> first_packets;
  for (size_t i = 0; i < batch.size(); ++i) {
    const TPacket& p = *batch[i];
    ASSERT_EQ(p.Size(), kVoiceS2CHeaderSize + body.size());
    EXPECT_EQ(PlayerId(p), expected[i].first);
    // The connection ids here are 11 times the player id.
    EXPECT_EQ(ConnectionId(p), expected[i].first * 11);
    EXPECT_EQ(p.Data()[2], expected[i].second);
    EXPECT_EQ(p.Data()[3], 0x33);
    EXPECT_EQ(GetU32(p.Data(), 16), 77u);
    EXPECT_TRUE(std::equal(body.begin(), body.end(), p.Data() + kVoiceS2CHeaderSize));
    first_packets.push_back(&p);
  }

  // Handing the sent batch back keeps its packets; the next copies are
  // built in them instead of new ones.
  server.SendPacket(NewCommand(102, 0, 1, 24), false);
  ASSERT_TRUE(server.GetPacketsToSend(batch, 64));
  EXPECT_EQ(server.PooledPackets(), 3u);
  DrainSend(server);
  const TCustomPacketBuffer::TVoiceReceiver again[] = {{1, 11, 0}, {2, 22, 0}};
  EXPECT_EQ(server.SendVoiceCopies(header, std::span<const uint8_t>(body).first(4), again), 2u);
  // Two of the three pooled packets were reused for the new copies, leaving one. The command
  // handed back afterwards is not added to the pool.
  EXPECT_EQ(server.PooledPackets(), 1u);
  server.ReturnSent(batch);  // the command: not kept
  EXPECT_EQ(server.PooledPackets(), 1u);
  ASSERT_TRUE(server.GetPacketsToSend(batch, 64));
  ASSERT_EQ(batch.size(), 2u);
  for (const PacketPtr& p : batch) {
    // Each new copy is one of the first batch's packets, resized for the 4-byte body.
    EXPECT_NE(std::find(first_packets.begin(), first_packets.end(), p.get()), first_packets.end());
    EXPECT_EQ(p->Size(), kVoiceS2CHeaderSize + 4);
  }
}

// While the sender holds a batch from GetPacketsToSend, TryTakePacketsToSend gets nothing. Once
// ReturnSent gives the batch back it takes the rest, and an empty take hands the turn back so
// GetPacketsToSend can proceed.
TEST_F(PacketBufferTest, OneBatchAtATimeIsOnItsWayToTheWire) {
  server.AddConnection(1, 11, "", 0, 1);
  for (int i = 0; i < 3; ++i) server.SendPacket(VoiceS2C(0, 1, 0), false);
  std::vector<PacketPtr> sender_batch;
  ASSERT_TRUE(server.GetPacketsToSend(sender_batch, 2));  // the sender thread's turn
  std::vector<PacketPtr> listener_batch;
  EXPECT_FALSE(server.TryTakePacketsToSend(listener_batch, 64));
  EXPECT_TRUE(listener_batch.empty());
  // Without the turn a one-packet taker is not held back (tests, clients).
  server.SendPacket(VoiceS2C(0, 1, 0), false);
  server.ReturnSent(sender_batch);
  // ReturnSent empties the vector it is given.
  EXPECT_TRUE(sender_batch.empty());
  ASSERT_TRUE(server.TryTakePacketsToSend(listener_batch, 64));
  std::vector<uint16_t> sequences;
  for (const PacketPtr& p : listener_batch) sequences.push_back(GetU16(p->Data(), 12));
  // Sequences 1 and 2 went out in the sender's batch. Sequence 3 was still queued, and 4 was sent
  // while the turn was held.
  EXPECT_EQ(sequences, (std::vector<uint16_t>{3, 4}));
  EXPECT_FALSE(server.TryTakePacketsToSend(listener_batch, 64));  // nothing left; turn given back
  server.SendPacket(VoiceS2C(0, 1, 0), false);
  ASSERT_TRUE(server.GetPacketsToSend(sender_batch, 64));
  EXPECT_EQ(GetU16(sender_batch[0]->Data(), 12), 5);
}

TEST_F(PacketBufferTest, VoiceCopiesForAFullQueueAreLostAndNamed) {
  server.AddConnection(1, 11, "", 0, 1);
  server.AddConnection(2, 22, "", 0, 1);
  for (int i = 0; i < TSingleConnection::kQueueMaxItems; ++i) {
    server.SendPacket(VoiceS2C(0, 2, 0), false);
  }
  std::vector<uint8_t> header(kVoiceS2CHeaderSize, 0);
  PutU16(header.data(), 0, kMagicVoiceS2C);
  const TCustomPacketBuffer::TVoiceReceiver receivers[] = {{1, 11, 0}, {2, 22, 0}};
  std::vector<uint32_t> full;
  // Player 2's queue is already full, so only player 1 gets a copy, and player 2's id is added to
  // the list of full receivers. An empty body is accepted.
  EXPECT_EQ(server.SendVoiceCopies(header, {}, receivers, &full), 1u);
  EXPECT_EQ(full, std::vector<uint32_t>{2});
  // A header of the wrong direction or kind is nobody's voice.
  PutU16(header.data(), 0, kMagicVoiceC2S);
  EXPECT_EQ(server.SendVoiceCopies(header, {}, receivers, &full), 0u);
}

// With no connection both waits are unlimited. Adding a connection in login makes the receive wait
// exactly the login timeout.
TEST_F(PacketBufferTest, WaitsAreUnlimitedWithoutConnectionsAndFollowTheirTimers) {
  uint32_t wait = 0;
  EXPECT_FALSE(server.PollReceived(&wait));
  EXPECT_EQ(wait, kInfinite);
  EXPECT_EQ(server.PollPacketToSend(&wait), nullptr);
  EXPECT_EQ(wait, kInfinite);
  server.AddConnection(1, 11, "", 0, 1);
  EXPECT_FALSE(server.PollReceived(&wait));
  EXPECT_EQ(wait, static_cast<uint32_t>(TSingleConnection::kLoginTimeoutMs));
}

}  // namespace
}  // namespace halvane
