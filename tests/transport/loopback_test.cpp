// A client-role buffer and a server-role buffer wired back to back in
// memory: the login exchange as the real server and client run it, then
// commands both ways over a lossy, duplicating wire, all on a manual clock.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "protocol/packet_headers.h"
#include "transport/packet_buffers.h"

namespace halvane {
namespace {

constexpr const char* kServerIP = "10.1.1.1";
constexpr uint16_t kServerPort = 8767;
constexpr const char* kClientIP = "10.2.2.2";
constexpr uint16_t kClientPort = 50000;
constexpr uint32_t kPlayer = 7;
constexpr uint32_t kConnection = 4242;
constexpr uint16_t kJoinServer = 5;
constexpr uint16_t kData = 200;

class Loopback : public ::testing::Test {
 protected:
  struct Datagram {
    int64_t due_us;
    PacketPtr packet;
  };

  // Moves what each side sends onto the wire, delivers what is due, runs
  // both "listeners" and lets 1 ms pass.
  void Step() {
    Transmit(server, kServerIP, kServerPort, to_client);
    Transmit(client, kClientIP, kClientPort, to_server);
    Deliver(to_client, client);
    Deliver(to_server, server);
    while (auto r = server.PollReceived()) ServerListener(*r);
    while (auto r = client.PollReceived()) ClientListener(*r);
    clock.AdvanceMs(1);
  }

  void Transmit(TCustomPacketBuffer& from, const char* ip, uint16_t port,
                std::vector<Datagram>& wire) {
    while (PacketPtr p = from.PollPacketToSend()) {
      p->SetPeer(ip, port);  // what the receiver sees as the source
      if (Chance(loss_percent)) continue;
      if (Chance(duplicate_percent)) wire.push_back({Due(), p->Clone()});
      wire.push_back({Due(), std::move(p)});
    }
  }

  void Deliver(std::vector<Datagram>& wire, TCustomPacketBuffer& to) {
    std::vector<Datagram> later;
    for (Datagram& d : wire) {
      if (d.due_us > clock.NowMicros()) {
        later.push_back(std::move(d));
        continue;
      }
      if (std::optional<TRejectReason> why = to.StoreReceivedPacket(std::move(d.packet))) {
        rejected.push_back(std::string(RejectText(*why)));
      }
    }
    wire = std::move(later);
  }

  bool Chance(int percent) { return static_cast<int>(rng() % 100) < percent; }
  int64_t Due() { return clock.NowMicros() + 1000 * static_cast<int64_t>(1 + rng() % 4); }

  void ServerListener(TReceived& r) {
    if (r.Event != TReceiveEvent::rePacket) {
      server_events.push_back(r.Event);
      server.RemoveConnection(r.PlayerId);
      return;
    }
    TPacket& p = *r.Packet;
    if (IsMaintenance(p) && TMaintenanceView(p).Type() == kMaintLoginRequest) {
      server.AddConnection(kPlayer, kConnection, p.PeerIP, p.PeerPort, 1);
      PacketPtr reply = NewMaintenance(kMaintLoginReply, 0, kPlayer, 372);
      PutI32(reply->Data(), 88, 1);
      PutU32(reply->Data(), 108, kConnection);
      PutU32(reply->Data(), 112, kPlayer);
      server.SendPacket(std::move(reply), false);
    } else if (IsCommand(p) && TCommandView(p).Code() == kJoinServer) {
      server.SendPacket(NewCommand(kCommandLoginEnd, 0, kPlayer, 24), false);
    } else if (IsCommand(p) && TCommandView(p).Code() == kData) {
      server_got.push_back(GetU32(p.Data(), 24));
    }
  }

  void ClientListener(TReceived& r) {
    if (r.Event != TReceiveEvent::rePacket) {
      client_events.push_back(r.Event);
      client.RemoveConnection(r.PlayerId);
      return;
    }
    TPacket& p = *r.Packet;
    if (IsMaintenance(p) && TMaintenanceView(p).Type() == kMaintLoginReply) {
      ASSERT_EQ(GetI32(p.Data(), 88), 1);
      // The login request went out as maintenance number 1.
      client.AddConnection(GetU32(p.Data(), 112), GetU32(p.Data(), 108), p.PeerIP, p.PeerPort, 1);
      client.SendPacket(NewCommand(kJoinServer, 0, kPlayer, 116), false);
    } else if (IsCommand(p) && TCommandView(p).Code() == kData) {
      client_got.push_back(GetU32(p.Data(), 24));
    }
  }

  PacketPtr Data(uint32_t index) {
    PacketPtr p = NewCommand(kData, 0, kPlayer, 28);
    PutU32(p->Data(), 24, index);
    return p;
  }

  bool Connected(const TCustomPacketBuffer& b) {
    return b.ConnectionState(kPlayer) == TConnectionState::csConnected;
  }

  TManualClock clock;
  TCustomPacketBuffer server{true, clock};
  TCustomPacketBuffer client{false, clock};
  std::vector<Datagram> to_client, to_server;
  std::mt19937 rng{20240611};
  int loss_percent = 0;
  int duplicate_percent = 0;
  std::vector<uint32_t> server_got, client_got;
  std::vector<TReceiveEvent> server_events, client_events;
  std::vector<std::string> rejected;
};

TEST_F(Loopback, LoginThenCommandsBothWaysInOrderOverALossyWire) {
  // The client's login request is connectionless: it goes out by itself.
  PacketPtr request = NewMaintenance(kMaintLoginRequest, 0, 0, 180);
  TMaintenanceView(*request).SetSequence(1);
  SetChecksum(*request);
  request->SetPeer(kClientIP, kClientPort);
  server.StoreReceivedPacket(std::move(request));

  for (int i = 0; i < 200 && !(Connected(server) && Connected(client)); ++i) Step();
  ASSERT_TRUE(Connected(server));
  ASSERT_TRUE(Connected(client));
  TConnectionStats stats;
  ASSERT_TRUE(server.GetConnectionStats(kPlayer, stats));
  EXPECT_EQ(stats.PeerIP, kClientIP);
  EXPECT_EQ(stats.PeerPort, kClientPort);
  EXPECT_EQ(stats.ConnectionId, kConnection);

  loss_percent = 10;
  duplicate_percent = 10;
  constexpr uint32_t kCount = 1000;
  for (uint32_t i = 0; i < kCount; ++i) {
    server.SendPacket(Data(i), false);
    client.SendPacket(Data(i), false);
  }
  for (int i = 0; i < 200000 && (server_got.size() < kCount || client_got.size() < kCount); ++i) {
    Step();
  }
  std::vector<uint32_t> expected(kCount);
  for (uint32_t i = 0; i < kCount; ++i) expected[i] = i;
  EXPECT_EQ(server_got, expected);
  EXPECT_EQ(client_got, expected);

  // A minute of silence: only the client's pings (and the replies) flow,
  // through the same lossy wire, and neither side times out.
  uint64_t client_sent_before = client.GetBufferStats().PacketsSent;
  for (int i = 0; i < 60000; ++i) Step();
  EXPECT_TRUE(server_events.empty());
  EXPECT_TRUE(client_events.empty());
  EXPECT_TRUE(Connected(server));
  EXPECT_TRUE(Connected(client));
  EXPECT_GE(client.GetBufferStats().PacketsSent - client_sent_before, 19u);

  ASSERT_TRUE(server.GetConnectionStats(kPlayer, stats));
  EXPECT_GT(stats.PacketLoss, 0);    // retransmissions were counted
  EXPECT_LT(stats.AveragePing, 50);  // samples of a few ms replaced the initial 50
  ASSERT_TRUE(client.GetConnectionStats(kPlayer, stats));
  EXPECT_LT(stats.AveragePing, 50);
  for (const std::string& why : rejected) EXPECT_EQ(why, "") << "a datagram was rejected";

  // Without the pings the server gives up on the client after 15 s.
  loss_percent = 100;
  for (int i = 0; i < 15001 && server_events.empty(); ++i) Step();
  ASSERT_EQ(server_events.size(), 1u);
  EXPECT_EQ(server_events[0], TReceiveEvent::reTimedOut);
}

}  // namespace
}  // namespace halvane
