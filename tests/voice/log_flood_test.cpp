// Anyone can spray a server with datagrams for player ids it does not know,
// each worth an error line: the log must grow by a bounded amount.
#include <gtest/gtest.h>

#include <cctype>
#include <sstream>
#include <thread>

#include "common/little_endian.h"
#include "logging/log.h"
#include "logging/log_file.h"
#include "protocol/packet_headers.h"
#include "support/test_server.h"
#include "support/wait_until.h"
#include "transport/packet_buffers.h"

namespace halvane {
namespace {

using testing::ReadFile;
using testing::WaitUntil;

constexpr char kPrefix[] = ",ERROR,All,StoreReceivedPacket,\t";

// The number that `line` holds between `before` and `after` (the rest of the
// line), or -1 when the line is not of that shape.
int64_t NumberBetween(const std::string& line, const std::string& before,
                      const std::string& after) {
  const size_t start = line.find(before);
  if (start == std::string::npos) return -1;
  const size_t digits = start + before.size();
  size_t end = digits;
  while (end < line.size() && std::isdigit(static_cast<unsigned char>(line[end]))) ++end;
  if (end == digits || line.compare(end, std::string::npos, after) != 0) return -1;
  return std::stoll(line.substr(digits, end - digits));
}

// The count of a summary line about "playerid N not found" lines, or -1.
int64_t SummaryCount(const std::string& line) {
  const std::string marker = " similar lines left out, the first: playerid ";
  const size_t at = line.find(marker);
  if (at == std::string::npos || NumberBetween(line, marker, " not found") < 0) return -1;
  return NumberBetween(line.substr(0, at + 1), kPrefix, " ");
}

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

  // The receiving thread takes the datagrams of one socket in order: once a
  // login sent after the flood is answered, the whole flood has been handled.
  TClientLogin too_old;
  too_old.NickName = "fence";
  too_old.Version = {2, 0, 12, 0};
  int fences = 0;
  bool fenced = false;
  while (!fenced && fences < 20) {
    ++fences;
    fenced = attacker->Login(too_old, std::chrono::seconds(2)).has_value();
  }
  ASSERT_TRUE(fenced);

  // A second later one more: it brings the summary of the first second. Sent
  // again until it arrives, as any datagram may be lost.
  log_clock.AdvanceMs(1000);
  int64_t left_out = 0;
  int markers = 0;
  auto summary_seen = [&] {
    std::istringstream in(ReadFile(path));
    for (std::string line; std::getline(in, line);) {
      left_out = SummaryCount(line);
      if (left_out > 0) return true;
    }
    return false;
  };
  while (markers < 100 && !summary_seen()) {
    ++markers;
    attacker->SendRaw(AckFor(4000000000u));
    WaitUntil(summary_seen, std::chrono::milliseconds(200));
  }
  ASSERT_GT(left_out, 0) << "no summary line";
  const uint64_t received = server.Record().PacketBuffer->GetBufferStats().PacketsReceived;

  std::istringstream in(ReadFile(path));
  std::vector<std::string> flood_lines;
  for (std::string line; std::getline(in, line);) {
    if (line.find(",StoreReceivedPacket,\t") != std::string::npos) flood_lines.push_back(line);
  }
  ASSERT_GE(flood_lines.size(), 12u);
  for (size_t i = 0; i < 10; ++i) {
    const int64_t id =
        NumberBetween(flood_lines[i], std::string(kPrefix) + "playerid ", " not found");
    EXPECT_GE(id, 1000) << flood_lines[i];
    EXPECT_LT(id, 1000 + kDatagrams) << flood_lines[i];
  }
  EXPECT_EQ(SummaryCount(flood_lines[10]), left_out) << flood_lines[10];
  EXPECT_EQ(NumberBetween(flood_lines[11], std::string(kPrefix) + "playerid ", " not found"),
            4000000000)
      << flood_lines[11];
  // Every datagram of the flood that arrived is written or counted: the
  // datagrams received so far are the flood's, a login and a marker at
  // least, and at most every login and marker sent.
  const uint64_t flood_received = static_cast<uint64_t>(left_out) + 10;
  EXPECT_LE(flood_received, static_cast<uint64_t>(kDatagrams));
  EXPECT_LE(flood_received + 2, received);
  EXPECT_GE(flood_received + fences + markers, received);
  // Bounded: ten lines, a summary and the markers, not 100,000 lines (6 MB).
  EXPECT_LE(flood_lines.size(), 11u + markers);
  EXPECT_LT(ReadFile(path).size(), 4096u + 100u * markers);
}

}  // namespace
}  // namespace halvane
