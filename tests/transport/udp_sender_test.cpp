/*
 * Runs the UDP sender's thread against a real loopback socket. Two connections are registered on a
 * packet buffer, one of them with a peer address that cannot be parsed, and four voice packets are
 * queued. The test then reads three datagrams, waits for the sender's counters to settle, and
 * checks that only the buffer's shutdown ends the sender loop and marks its thread done.
 */
#include "transport/udp_sender.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "protocol/packet_headers.h"
#include "test_packets.h"
#include "udp_test_socket.h"

namespace halvane {
namespace {

TEST(UdpSender, SendsQueuedPacketsCountsFailuresAndEndsWithThreadDone) {
  TCustomPacketBuffer buffer(true);
  TUdpEndpoint endpoint;
  // Port 0 lets the system choose the endpoint's port, which LocalPort later reports for the
  // source-port check.
  ASSERT_TRUE(endpoint.Open("127.0.0.1", 0, nullptr));
  testing::TestSocket client;
  buffer.AddConnection(7, 42, "127.0.0.1", client.Port(), 1);
  // The unparsable address makes the one packet for connection 8 count as a failed send.
  buffer.AddConnection(8, 43, "not-an-address", 1, 1);

  THVUDPSender sender(buffer, endpoint);
  sender.Start();
  buffer.SendPacket(testing::VoiceS2C(0, 8, 0), false);  // cannot be sent
  for (int i = 0; i < 3; ++i) buffer.SendPacket(testing::VoiceS2C(0, 7, 0), false);

  for (uint16_t expected = 1; expected <= 3; ++expected) {
    auto got = client.Receive();
    ASSERT_TRUE(got);
    ASSERT_EQ(got->bytes.size(), 26u);
    EXPECT_EQ(GetU16(got->bytes.data(), 0), kMagicVoiceS2C);
    // Offset 4 must carry 42, the value registered alongside connection 7.
    EXPECT_EQ(GetU32(got->bytes.data(), 4), 42u);
    // The test expects this field to read 1, 2, 3 in arrival order.
    EXPECT_EQ(GetU16(got->bytes.data(), 12), expected);
    EXPECT_EQ(got->source_port, endpoint.LocalPort());
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // A datagram can arrive before the sender thread has counted it.
  while ((sender.FailedSends() < 1 || sender.SentPackets() < 3) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(sender.FailedSends(), 1u);
  EXPECT_EQ(sender.SentPackets(), 3u);

  // A stop request alone does not end the loop; the buffer's shutdown does.
  sender.RequestStop();
  // Without this pause the thread could not yet have exited even if RequestStop alone ended it,
  // and the check below would prove nothing.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(buffer.IsThreadDone(TCustomPacketBuffer::kSenderThread));
  buffer.ThreadDone(TCustomPacketBuffer::kListenerThread);  // no listener in this test
  EXPECT_TRUE(buffer.Shutdown());
  sender.Join();
  EXPECT_TRUE(buffer.IsThreadDone(TCustomPacketBuffer::kSenderThread));
  endpoint.Close();
}

}  // namespace
}  // namespace halvane
