#include "transport/udp_endpoint.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "transport/receive_pool.h"
#include "udp_test_socket.h"

namespace halvane {
namespace {

// Collects what the endpoint delivers, on its receive thread.
class Inbox {
 public:
  TUdpEndpoint::THandler Handler() {
    return [this](std::span<const uint8_t> data, const std::string& ip, uint16_t port) {
      std::lock_guard lock(mutex_);
      items_.push_back({std::vector<uint8_t>(data.begin(), data.end()), ip, port});
      changed_.notify_all();
    };
  }
  struct Item {
    std::vector<uint8_t> bytes;
    std::string ip;
    uint16_t port;
  };
  // Waits until `count` datagrams came (5 s at most) and answers them all.
  std::vector<Item> WaitFor(size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(5), [&] { return items_.size() >= count; });
    return items_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Item> items_;
};

std::vector<uint8_t> Bytes(size_t size, uint8_t fill) {
  return std::vector<uint8_t>(size, fill);
}

// The receiving tests run twice: the endpoint on a receive thread of its own
// and on the threads of a shared pool.
class UdpReceiving : public ::testing::TestWithParam<bool> {
 protected:
  std::unique_ptr<TUdpEndpoint> Make(TSocketCalls calls = TSocketCalls::System()) {
    return std::make_unique<TUdpEndpoint>(calls, GetParam() ? &pool_ : nullptr);
  }

 private:
  TReceivePool pool_{2};
};

std::string ModeName(const ::testing::TestParamInfo<bool>& info) {
  return info.param ? "Pooled" : "OwnThread";
}

TEST_P(UdpReceiving, DeliversUpTo8192BytesWholeAndDropsLongerDatagrams) {
  Inbox inbox;
  auto owned = Make();
  TUdpEndpoint& endpoint = *owned;
  ASSERT_TRUE(endpoint.Open("127.0.0.1", 0, inbox.Handler()));
  ASSERT_NE(endpoint.LocalPort(), 0);
  testing::TestSocket peer;
  ASSERT_TRUE(peer.SendTo(endpoint.LocalPort(), Bytes(8193, 0xAA)));
  ASSERT_TRUE(peer.SendTo(endpoint.LocalPort(), Bytes(8192, 0xBB)));
  ASSERT_TRUE(peer.SendTo(endpoint.LocalPort(), Bytes(1, 0xCC)));
  auto items = inbox.WaitFor(2);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].bytes, Bytes(8192, 0xBB));
  EXPECT_EQ(items[0].ip, "127.0.0.1");
  EXPECT_EQ(items[0].port, peer.Port());
  EXPECT_EQ(items[1].bytes, Bytes(1, 0xCC));
  EXPECT_EQ(endpoint.OversizedDropped(), 1u);
  EXPECT_EQ(endpoint.DatagramsDelivered(), 2u);
}

TEST(UdpEndpoint, OpenFailsOnATakenPortOrABadAddress) {
  TUdpEndpoint first;
  ASSERT_TRUE(first.Open("127.0.0.1", 0, nullptr));
  TUdpEndpoint second;
  EXPECT_FALSE(second.Open("127.0.0.1", first.LocalPort(), nullptr));
  EXPECT_FALSE(second.Open("", first.LocalPort(), nullptr));  // all interfaces overlap it
  EXPECT_FALSE(second.Open("300.1.2.3", 0, nullptr));
  EXPECT_FALSE(second.Open("localhost", 0, nullptr));  // dotted addresses only
  EXPECT_FALSE(second.Active());
  EXPECT_EQ(second.LocalPort(), 0);
  EXPECT_FALSE(first.Open("127.0.0.1", 0, nullptr));  // already open
  EXPECT_TRUE(first.Active());
  // A failed Open leaves the endpoint usable.
  EXPECT_TRUE(second.Open("127.0.0.1", 0, nullptr));
}

// A socket many players share asks for a larger receive buffer; the system
// caps the request at net.core.rmem_max and doubles it for its bookkeeping.
TEST(UdpEndpoint, AReceiveBufferRequestIsWhatTheSystemAllows) {
  std::ifstream limit_file("/proc/sys/net/core/rmem_max");
  long limit = 0;
  if (!(limit_file >> limit) || limit <= 0) GTEST_SKIP() << "net.core.rmem_max not readable";
  constexpr int kRequest = 1 << 20;
  TUdpEndpoint asked;
  asked.SetReceiveBufferRequest(kRequest);
  EXPECT_EQ(asked.ReceiveBufferBytes(), 0);  // nothing open yet
  ASSERT_TRUE(asked.Open("127.0.0.1", 0, nullptr));
  EXPECT_EQ(asked.ReceiveBufferBytes(), 2 * std::min<long>(kRequest, limit));
  // The request holds for the next socket as well.
  asked.Close();
  EXPECT_EQ(asked.ReceiveBufferBytes(), 0);
  ASSERT_TRUE(asked.Open("127.0.0.1", 0, nullptr));
  EXPECT_EQ(asked.ReceiveBufferBytes(), 2 * std::min<long>(kRequest, limit));
}

// Both buffers: a request within the system's limit is granted (read back
// doubled), one beyond it is cut to the limit and reported as capped.
TEST(UdpEndpoint, BufferRequestsAreGrantedOrReportedCapped) {
  long rmem_max = 0, wmem_max = 0;
  std::ifstream("/proc/sys/net/core/rmem_max") >> rmem_max;
  std::ifstream("/proc/sys/net/core/wmem_max") >> wmem_max;
  if (rmem_max <= 0 || wmem_max <= 0) GTEST_SKIP() << "net.core limits not readable";
  for (const long request : {64L << 10, 256L << 20}) {
    SCOPED_TRACE(request);
    TUdpEndpoint endpoint;
    endpoint.SetReceiveBufferRequest(static_cast<int>(request));
    endpoint.SetSendBufferRequest(static_cast<int>(request));
    EXPECT_FALSE(endpoint.ReceiveBufferCapped());  // not open: nothing to judge
    ASSERT_TRUE(endpoint.Open("127.0.0.1", 0, nullptr));
    EXPECT_EQ(endpoint.ReceiveBufferBytes(), 2 * std::min(request, rmem_max));
    EXPECT_EQ(endpoint.SendBufferBytes(), 2 * std::min(request, wmem_max));
    EXPECT_EQ(endpoint.ReceiveBufferCapped(), request > rmem_max);
    EXPECT_EQ(endpoint.SendBufferCapped(), request > wmem_max);
  }
  TUdpEndpoint plain;  // no request: the system's default, nothing capped
  ASSERT_TRUE(plain.Open("127.0.0.1", 0, nullptr));
  EXPECT_GT(plain.SendBufferBytes(), 0);
  EXPECT_FALSE(plain.ReceiveBufferCapped());
  EXPECT_FALSE(plain.SendBufferCapped());
}

TEST_P(UdpReceiving, HandlerErrorsAreSwallowedAndCloseStopsDelivery) {
  std::mutex mutex;
  std::condition_variable changed;
  int calls = 0;
  auto owned = Make();
  TUdpEndpoint& endpoint = *owned;
  ASSERT_TRUE(endpoint.Open("127.0.0.1", 0, [&](auto, auto&, auto) {
    std::lock_guard lock(mutex);
    ++calls;
    changed.notify_all();
    throw std::runtime_error("bad datagram");
  }));
  uint16_t port = endpoint.LocalPort();
  testing::TestSocket peer;
  ASSERT_TRUE(peer.SendTo(port, Bytes(4, 1)));
  ASSERT_TRUE(peer.SendTo(port, Bytes(4, 2)));
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(5), [&] { return calls == 2; }));
  }
  auto start = std::chrono::steady_clock::now();
  endpoint.Close();
  // The readiness wait is cut short; no need to sit out its 1000 ms.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
  EXPECT_FALSE(endpoint.Active());
  EXPECT_EQ(endpoint.LocalPort(), 0);
  EXPECT_FALSE(endpoint.SendTo(Bytes(4, 3), "127.0.0.1", peer.Port()));
  peer.SendTo(port, Bytes(4, 3));
  std::unique_lock lock(mutex);
  EXPECT_FALSE(changed.wait_for(lock, std::chrono::milliseconds(200), [&] { return calls > 2; }));
}

TEST(UdpEndpoint, RepliesLeaveFromTheEndpointsPort) {
  TUdpEndpoint endpoint;
  ASSERT_TRUE(endpoint.Open("", 0, nullptr));
  testing::TestSocket client;
  ASSERT_TRUE(endpoint.SendTo(Bytes(24, 7), "127.0.0.1", client.Port()));
  auto got = client.Receive();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->bytes, Bytes(24, 7));
  EXPECT_EQ(got->source_port, endpoint.LocalPort());
  EXPECT_FALSE(endpoint.SendTo(Bytes(24, 7), "not-an-address", client.Port()));
  EXPECT_FALSE(endpoint.SendTo(Bytes(24, 7), "", client.Port()));
}

}  // namespace
}  // namespace halvane

namespace halvane {
namespace {

// Stand-ins for the batched calls; function pointers cannot capture, so
// they count in globals (one test at a time uses them).
std::atomic<int> batched_calls{0};

int MissingRecv(int, mmsghdr*, unsigned, int, timespec*) {
  ++batched_calls;
  errno = ENOSYS;
  return -1;
}
int MissingSend(int, mmsghdr*, unsigned, int) {
  ++batched_calls;
  errno = ENOSYS;
  return -1;
}
int CountingSend(int fd, mmsghdr* messages, unsigned count, int flags) {
  ++batched_calls;
  return ::sendmmsg(fd, messages, count, flags);
}
int OneAtATimeSend(int fd, mmsghdr* messages, unsigned, int flags) {
  ++batched_calls;
  return ::sendmmsg(fd, messages, 1, flags);
}
// Refuses the datagram that comes third, as the system does with one it
// cannot send, and sends everything else.
int RefuseThirdSend(int fd, mmsghdr* messages, unsigned count, int flags) {
  const int call = batched_calls++;
  if (call == 0) return ::sendmmsg(fd, messages, std::min(count, 2u), flags);
  if (call == 1) {
    errno = EPERM;
    return -1;
  }
  return ::sendmmsg(fd, messages, count, flags);
}

PacketPtr Addressed(uint8_t fill, const std::string& ip, uint16_t port) {
  auto packet = std::make_unique<TPacket>(Bytes(10 + fill, fill));
  packet->SetPeer(ip, port);
  return packet;
}

TEST(UdpEndpointBatches, SendPacketsGoesOutInOrderWhateverTheBatchedCallDoes) {
  struct Case {
    const char* name;
    TSocketCalls::TSendMmsg send;
    std::vector<uint8_t> arriving;  // fills of the datagrams that arrive, in order
    bool batched_after;
    int calls;  // of the batched call
  };
  const Case cases[] = {
      {"system", &CountingSend, {1, 2, 3, 4, 5}, true, 1},
      {"missing", &MissingSend, {1, 2, 3, 4, 5}, false, 1},
      {"one per call", &OneAtATimeSend, {1, 2, 3, 4, 5}, true, 5},
      {"one refused", &RefuseThirdSend, {1, 2, 4, 5}, true, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    batched_calls = 0;
    TUdpEndpoint endpoint(TSocketCalls{TSocketCalls::System().RecvMmsg, c.send});
    ASSERT_TRUE(endpoint.Open("127.0.0.1", 0, nullptr));
    testing::TestSocket client;
    std::vector<PacketPtr> packets;
    packets.push_back(Addressed(1, "127.0.0.1", client.Port()));
    packets.push_back(Addressed(9, "not-an-address", client.Port()));  // skipped
    for (uint8_t fill = 2; fill <= 5; ++fill) {
      packets.push_back(Addressed(fill, "127.0.0.1", client.Port()));
    }
    EXPECT_EQ(endpoint.SendPackets(packets), c.arriving.size());
    for (uint8_t fill : c.arriving) {
      auto got = client.Receive();
      ASSERT_TRUE(got);
      EXPECT_EQ(got->bytes, Bytes(10 + fill, fill));
      EXPECT_EQ(got->source_port, endpoint.LocalPort());
    }
    EXPECT_EQ(endpoint.SendBatched(), c.batched_after);
    EXPECT_EQ(batched_calls.load(), c.calls);
    // After the fallback every later batch goes one datagram per call.
    batched_calls = 0;
    std::vector<PacketPtr> more;
    more.push_back(Addressed(6, "127.0.0.1", client.Port()));
    EXPECT_EQ(endpoint.SendPackets(more), 1u);
    auto got = client.Receive();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->bytes, Bytes(16, 6));
    EXPECT_EQ(batched_calls.load(), c.batched_after ? 1 : 0);
  }
}

TEST_P(UdpReceiving, ReceivingFallsBackToOneCallPerDatagram) {
  batched_calls = 0;
  Inbox inbox;
  auto owned = Make(TSocketCalls{&MissingRecv, TSocketCalls::System().SendMmsg});
  TUdpEndpoint& endpoint = *owned;
  ASSERT_TRUE(endpoint.Open("127.0.0.1", 0, inbox.Handler()));
  testing::TestSocket peer;
  for (uint8_t fill = 1; fill <= 3; ++fill)
    ASSERT_TRUE(peer.SendTo(endpoint.LocalPort(), Bytes(fill, fill)));
  ASSERT_TRUE(peer.SendTo(endpoint.LocalPort(), Bytes(8193, 4)));  // too long either way
  ASSERT_TRUE(peer.SendTo(endpoint.LocalPort(), Bytes(8192, 5)));
  auto items = inbox.WaitFor(4);
  ASSERT_EQ(items.size(), 4u);
  for (uint8_t fill = 1; fill <= 3; ++fill) EXPECT_EQ(items[fill - 1].bytes, Bytes(fill, fill));
  EXPECT_EQ(items[3].bytes, Bytes(8192, 5));
  EXPECT_EQ(endpoint.OversizedDropped(), 1u);
  EXPECT_FALSE(endpoint.ReceiveBatched());
  EXPECT_EQ(batched_calls.load(), 1);  // tried once, never again
}

TEST_P(UdpReceiving, ABurstArrivesWholeAndInOrderThroughTheBatchedCall) {
  Inbox inbox;
  auto owned = Make();
  TUdpEndpoint& endpoint = *owned;
  ASSERT_TRUE(endpoint.Open("127.0.0.1", 0, inbox.Handler()));
  testing::TestSocket peer;
  constexpr int kCount = 100;  // several batches
  for (int i = 0; i < kCount; ++i) {
    ASSERT_TRUE(peer.SendTo(endpoint.LocalPort(), Bytes(1 + i % 7, static_cast<uint8_t>(i))));
  }
  auto items = inbox.WaitFor(kCount);
  ASSERT_EQ(items.size(), static_cast<size_t>(kCount));
  for (int i = 0; i < kCount; ++i) {
    EXPECT_EQ(items[i].bytes, Bytes(1 + i % 7, static_cast<uint8_t>(i))) << i;
    EXPECT_EQ(items[i].port, peer.Port());
  }
  EXPECT_TRUE(endpoint.ReceiveBatched());
}

INSTANTIATE_TEST_SUITE_P(Modes, UdpReceiving, ::testing::Bool(), ModeName);

}  // namespace
}  // namespace halvane
