// A barrage of random and mutated datagrams, and garbage commands through
// real connections: afterwards the server still serves its players.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "protocol/packet_headers.h"
#include "support/test_server.h"
#include "support/voice_wire.h"
#include "transport/packet_buffers.h"
#include "transport/udp_endpoint.h"

namespace halvane {
namespace {

using testing::CodeOf;
using testing::TTestServer;

class TRawSocket {
 public:
  explicit TRawSocket(uint16_t port) : fd_(::socket(AF_INET, SOCK_DGRAM, 0)) {
    to_.sin_family = AF_INET;
    to_.sin_port = htons(port);
    to_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  }
  ~TRawSocket() { ::close(fd_); }
  void Send(const std::vector<uint8_t>& data) {
    ::sendto(fd_, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&to_), sizeof to_);
  }

 private:
  int fd_;
  sockaddr_in to_{};
};

// One hostile datagram of a random sort.
std::vector<uint8_t> Mutant(std::mt19937& rng, const std::vector<uint32_t>& player_ids,
                            const std::set<uint32_t>& real_connection_ids) {
  auto byte = [&] { return static_cast<uint8_t>(rng() & 0xFF); };
  auto random_bytes = [&](size_t n) {
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = byte();
    return v;
  };
  const uint16_t magics[] = {0xBEF0, 0xBEF1, 0xBEF2, 0xBEF3, 0xBEF4};
  const size_t headers[] = {24, 16, 16, 22, 20};
  const size_t kind = rng() % 5;
  auto spoofed_connection = [&] {
    uint32_t id;
    do id = rng() % 16777215;
    while (real_connection_ids.count(id));
    return id;
  };
  switch (rng() % 8) {
    case 0:  // noise
      return random_bytes(rng() % 300);
    case 1: {  // a magic and too few bytes for its header
      auto v = random_bytes(2 + rng() % (headers[kind] - 2));
      PutU16(v.data(), 0, magics[kind]);
      return v;
    }
    case 2: {  // protected kind with a wrong checksum
      auto v = random_bytes(24 + rng() % 200);
      PutU16(v.data(), 0, rng() % 2 ? kMagicCommand : kMagicMaintenance);
      return v;
    }
    case 3:
    case 4: {  // a valid packet of any kind for a real or random player, wrong connection
      auto v = random_bytes(headers[kind] + rng() % 300);
      PutU16(v.data(), 0, magics[kind]);
      PutU32(v.data(), 4, spoofed_connection());
      PutU32(v.data(), 8, rng() % 3 ? player_ids[rng() % player_ids.size()] : rng());
      TPacket p(v);
      SetChecksum(p);
      return {p.Bytes().begin(), p.Bytes().end()};
    }
    case 5: {  // a login request with garbage fields, any size
      auto v = random_bytes(20 + rng() % 200);
      PutU16(v.data(), 0, kMagicMaintenance);
      PutU16(v.data(), 2, kMaintLoginRequest);
      PutU32(v.data(), 4, 0);
      PutU32(v.data(), 8, 0);
      TPacket p(v);
      SetChecksum(p);
      return {p.Bytes().begin(), p.Bytes().end()};
    }
    case 6: {  // other maintenance types without a connection
      auto v = random_bytes(20 + rng() % 10);
      PutU16(v.data(), 0, kMagicMaintenance);
      PutU16(v.data(), 2, static_cast<uint16_t>(rng() % 8));
      PutU32(v.data(), 4, 0);
      PutU32(v.data(), 8, 0);
      TPacket p(v);
      SetChecksum(p);
      return {p.Bytes().begin(), p.Bytes().end()};
    }
    default:  // oversized
      return random_bytes(8193 + rng() % 100);
  }
}

// The datagrams the system dropped for a full receive buffer on the UDP
// socket bound to `port` (the last column of /proc/net/udp); -1 when unknown.
long SocketDrops(uint16_t port) {
  std::ifstream table("/proc/net/udp");
  std::string line;
  std::getline(table, line);  // the column names
  char wanted[8];
  std::snprintf(wanted, sizeof wanted, ":%04X", port);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, field;
    fields >> slot >> local;
    if (local.size() < 5 || local.compare(local.size() - 5, 5, wanted) != 0) continue;
    long drops = -1;
    while (fields >> field) drops = std::atol(field.c_str());
    return drops;
  }
  return -1;
}

// How many hostile datagrams: HALVANE_SOAK_DATAGRAMS (the long soak sets a
// million), else 200,000.
int HostileDatagrams() {
  const char* text = std::getenv("HALVANE_SOAK_DATAGRAMS");
  const int n = text != nullptr ? std::atoi(text) : 0;
  return n > 0 ? n : 200000;
}

TEST(Robustness, ServerSurvivesHostileTraffic) {
  TManualClock clock;
  TTestServer server({.ServerMaxUsers = 12, .Clock = &clock});
  std::vector<std::unique_ptr<TVoiceClient>> players;
  std::vector<uint32_t> ids;
  std::set<uint32_t> connection_ids;
  for (int i = 0; i < 5; ++i) {
    auto client = server.NewClient();
    TClientLogin login;
    login.NickName = "P" + std::to_string(i);
    auto answer = client->Login(login);
    ASSERT_TRUE(answer && answer->Result == 1);
    ASSERT_TRUE(client->Join());
    ids.push_back(answer->PlayerId);
    connection_ids.insert(answer->ConnectionId);
    players.push_back(std::move(client));
  }

  std::mt19937 rng(20261212);
  TRawSocket attacker(server.Port());
  // A client logs in again and again while the flood runs (with a version
  // the server refuses, so that no player is added): every request must be
  // answered, none lost in the flood.
  std::atomic<bool> flooding{true};
  std::atomic<int64_t> logins{0};
  int unanswered = 0;
  std::thread prober([&] {
    auto client = server.NewClient();
    TClientLogin login;
    login.NickName = "prober";
    login.Version = {2, 0, 12, 1};
    while (flooding) {
      ++logins;
      auto answer = client->Login(login, std::chrono::seconds(5));
      if (!answer || answer->Result != proto::kErrClientTooOld) ++unanswered;
    }
  });
  const long drops_before = SocketDrops(server.Port());
  const auto flood_start = std::chrono::steady_clock::now();
  const int datagrams = HostileDatagrams();
  // The attacker keeps a burst of up to kBurst datagrams ahead of the
  // server: deeper than the system's default receive buffer holds (about 200
  // of these), well within what the server asks for. The prober's requests
  // share the socket and count as well. A burst the server does not take
  // within a while has lost datagrams; counting starts afresh.
  constexpr int kBurst = 1000;
  const TUdpEndpoint& socket = *server.Record().UDPEndpoint;
  auto taken = [&] { return socket.DatagramsDelivered() + socket.OversizedDropped(); };
  uint64_t taken_base = taken();
  int64_t sent = 0, logins_base = logins;
  auto ahead = [&] {
    return sent + (logins - logins_base) - static_cast<int64_t>(taken() - taken_base);
  };
  for (int i = 0; i < datagrams; ++i) {
    if (ahead() >= kBurst) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
      while (ahead() >= kBurst && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::microseconds(50));
      }
      if (ahead() >= kBurst) {
        taken_base = taken();
        logins_base = logins;
        sent = 0;
      }
    }
    attacker.Send(Mutant(rng, ids, connection_ids));
    ++sent;
  }
  flooding = false;
  prober.join();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - flood_start).count();
  const long drops = SocketDrops(server.Port()) - drops_before;
  std::printf(
      "hostile datagrams %d in %.1f s, logins %lld unanswered %d, dropped by the system %ld\n",
      datagrams, seconds, static_cast<long long>(logins.load()), unanswered, drops);
  EXPECT_GT(logins.load(), 0);
  EXPECT_EQ(unanswered, 0);
  // Bursts of kBurst fit the buffer the server asks for, unless the system
  // capped it (the log says so then).
  if (!socket.ReceiveBufferCapped()) {
    EXPECT_EQ(drops, 0);
  }

  // Garbage payloads through the players' own connections: every handled
  // code (except JoinServer and Logout, which end a player by design) with
  // random sizes and bytes, and voice frames with random target lists.
  const int16_t codes[] = {201, 203, 205, 206, 207, 208, 209, 210, 211, 212, 301, 302,
                           303, 304, 305, 306, 307, 308, 310, 400, 405, 430, 9999};
  for (int i = 0; i < 2000; ++i) {
    TVoiceClient& sender = *players[rng() % players.size()];
    const int16_t code = codes[rng() % std::size(codes)];
    PacketPtr packet = sender.NewCommand(code, 24 + rng() % 300);
    for (size_t b = 24; b < packet->Size(); ++b) packet->Data()[b] = static_cast<uint8_t>(rng());
    sender.Send(std::move(packet));
    std::vector<uint8_t> voice(rng() % 200);
    for (auto& b : voice) b = static_cast<uint8_t>(rng());
    sender.SendVoice(static_cast<uint8_t>(rng() % 4), voice);
  }

  // Let manual time pass so that the garbage logins time out and anything
  // lost in the flood is sent again; each poke wakes the listener.
  for (int step = 0; step < 40; ++step) {
    clock.AdvanceMs(100);
    testing::TRequest(*players[0], 405, 24).Send();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  for (auto& p : players) p->TakeAllAfter(std::chrono::milliseconds(50));
  ASSERT_EQ(server.Server().Voice().PlayerCount(), 5u);

  // A newcomer still gets in, and everybody still hears everybody.
  auto newcomer = server.Join("Newcomer");
  for (size_t i = 0; i < players.size(); ++i) {
    testing::TRequest(*players[i], 430, 288)
        .Str(24, 255, "marker " + std::to_string(i))
        .I32(284, -1)
        .Send();
  }
  for (auto& receiver : players) {
    std::set<std::string> heard;
    for (size_t i = 0; i < players.size(); ++i) {
      auto text = receiver->WaitFor([&](const TPacket& p) {
        return CodeOf(p) == 130 && testing::StrAt(p, 24, 255).rfind("marker ", 0) == 0;
      });
      if (text) heard.insert(testing::StrAt(*text, 24, 255));
    }
    EXPECT_EQ(heard.size(), players.size());
  }
}

}  // namespace
}  // namespace halvane
