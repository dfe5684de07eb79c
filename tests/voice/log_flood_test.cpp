// Anyone can spray a server with datagrams for player ids it does not know,
// each worth an error line: the log must grow by a bounded amount.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <thread>

#include "common/little_endian.h"
#include "common/packets.h"
#include "logging/log.h"
#include "logging/log_file.h"
#include "support/test_server.h"
#include "support/wait_until.h"
#include "transport/packet_buffers.h"

namespace halvane {
namespace {

using testing::ReadFile;
using testing::WaitUntil;

std::vector<uint8_t> AckFor(uint32_t player_id) {
  std::vector<uint8_t> ack(kAckSize);
  PutU16(ack.data(), 0, kMagicAck);
  PutU32(ack.data(), 4, 12345);
  PutU32(ack.data(), 8, player_id);
  PutU32(ack.data(), 12, 1);
  return ack;
}

TEST(LogFlood, UnknownPlayerIdsWriteABoundedLog) {
  testing::TTestServer server;
  const std::string path = server.Dir().File("flood.log");
  TManualClock log_clock;
  {
    auto log = std::make_unique<TLogFile>(path);
    log->MessageTypes = 0xFF;
    log->MessageDepths = 0xFF;
    log->LimitRepeats(log_clock);
    InstallLogObject(std::move(log));
  }
  struct TRelease {
    ~TRelease() { ReleaseLogObject(); }
  } release;

  auto attacker = server.NewClient();
  constexpr int kDatagrams = 100000;
  for (int i = 0; i < kDatagrams; ++i) {
    attacker->SendRaw(AckFor(1000 + static_cast<uint32_t>(i)));
    if (i % 200 == 199) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  // A second later one more: it comes after the whole flood (one socket, one
  // receiving thread) and brings the summary of the first second. Sent again
  // until it arrives, as any datagram may be lost.
  log_clock.AdvanceMs(1000);
  const std::regex summary_shape(
      R"(,ERROR,All,StoreReceivedPacket,\t(\d+) similar lines left out, the first: playerid (\d+) not found)");
  uint64_t left_out = 0;
  int markers = 0;
  auto summary_seen = [&] {
    std::smatch m;
    const std::string log = ReadFile(path);
    if (!std::regex_search(log, m, summary_shape)) return false;
    left_out = std::stoull(m[1]);
    return true;
  };
  for (; markers < 100 && !summary_seen(); ++markers) {
    attacker->SendRaw(AckFor(4000000000u));
    WaitUntil(summary_seen, std::chrono::milliseconds(200));
  }
  ASSERT_GT(left_out, 0u) << "no summary line";
  const uint64_t received = server.Record().PacketBuffer->GetBufferStats().PacketsReceived;

  std::istringstream in(ReadFile(path));
  std::vector<std::string> flood_lines;
  for (std::string line; std::getline(in, line);) {
    if (line.find(",StoreReceivedPacket,\t") != std::string::npos) flood_lines.push_back(line);
  }
  ASSERT_GE(flood_lines.size(), 12u);
  const std::regex line_shape(R"(,ERROR,All,StoreReceivedPacket,\tplayerid (\d+) not found$)");
  for (size_t i = 0; i < 10; ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_search(flood_lines[i], m, line_shape)) << flood_lines[i];
    EXPECT_GE(std::stoul(m[1]), 1000u);
  }
  EXPECT_TRUE(std::regex_search(flood_lines[10], summary_shape)) << flood_lines[10];
  EXPECT_NE(flood_lines[11].find("\tplayerid 4000000000 not found"), std::string::npos);
  // Every datagram of the flood that arrived is written or counted: the
  // datagrams received so far are the flood's and at least one marker.
  const uint64_t flood_received = left_out + 10;
  EXPECT_LE(flood_received, static_cast<uint64_t>(kDatagrams));
  EXPECT_LE(flood_received + 1, received);
  EXPECT_GE(flood_received + markers, received);
  // Bounded: ten lines, a summary and the markers, not 100,000 lines (6 MB).
  EXPECT_LE(flood_lines.size(), 11u + markers);
  EXPECT_LT(ReadFile(path).size(), 4096u + 100u * markers);
}

}  // namespace
}  // namespace halvane
