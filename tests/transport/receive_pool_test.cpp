/*
 * Tests a receive pool in which many UDP endpoints share a small, fixed set of lanes instead of
 * each having its own thread. The tests open endpoints on the loopback address, send them
 * datagrams from a test socket and record deliveries through handlers. They check how lanes are
 * chosen and loaded, that no thread is started per endpoint, that Close waits for a handler
 * already running, and that a flooded endpoint cannot keep another on its lane waiting.
 */
#include "transport/receive_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "transport/udp_endpoint.h"
#include "udp_test_socket.h"

namespace halvane {
namespace {

using namespace std::chrono_literals;

// Parses the Linux status file for the "Threads:" line; for "Threads:\t5", substr(8) gives "\t5"
// and stoi skips the tab, giving 5. It returns -1 when no such line is read.
int ThreadsOfThisProcess() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return -1;
}

// Records which endpoint delivered what, in the order of delivery.
class Journal {
 public:
  // Each handler keeps its endpoint index and records the first byte, or 0 for an empty datagram,
  // then notifies under the lock so WaitFor cannot miss the change.
  TUdpEndpoint::THandler For(int endpoint) {
    return [this, endpoint](std::span<const uint8_t> data, const std::string&, uint16_t) {
      std::lock_guard lock(mutex_);
      entries_.push_back({endpoint, static_cast<uint8_t>(data.empty() ? 0 : data[0])});
      changed_.notify_all();
    };
  }
  struct Entry {
    int endpoint;
    uint8_t first_byte;
  };
  // Gives up after 5 s and returns whatever was recorded, so callers must check the size
  // themselves.
  std::vector<Entry> WaitFor(size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 5s, [&] { return entries_.size() >= count; });
    return entries_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Entry> entries_;
};

TEST(ReceivePool, ManyEndpointsShareTheLanesWithoutAThreadEach) {
  TReceivePool pool(2);
  ASSERT_EQ(pool.LaneCount(), 2u);
  // Taken after the pool is built, so its lane threads are already counted; an equal count after
  // opening 40 endpoints shows that opening starts none.
  const int threads_before = ThreadsOfThisProcess();
  constexpr int kEndpoints = 40;
  Journal journal;
  std::vector<std::unique_ptr<TUdpEndpoint>> endpoints;
  for (int i = 0; i < kEndpoints; ++i) {
    endpoints.push_back(std::make_unique<TUdpEndpoint>(&pool));
    ASSERT_TRUE(endpoints.back()->Open("127.0.0.1", 0, journal.For(i)));
  }
  EXPECT_EQ(ThreadsOfThisProcess(), threads_before);
  // Forty endpoints over two lanes are expected to split evenly, twenty on each.
  EXPECT_EQ(pool.LaneLoads(), (std::vector<size_t>{kEndpoints / 2, kEndpoints / 2}));

  testing::TestSocket peer;
  for (int i = 0; i < kEndpoints; ++i) {
    ASSERT_TRUE(peer.SendTo(endpoints[i]->LocalPort(), std::vector<uint8_t>{uint8_t(i)}));
  }
  auto entries = journal.WaitFor(kEndpoints);
  ASSERT_EQ(entries.size(), static_cast<size_t>(kEndpoints));
  std::vector<bool> seen(kEndpoints, false);
  for (const auto& entry : entries) {
    EXPECT_EQ(entry.first_byte, entry.endpoint);  // each datagram to its own endpoint
    seen[entry.endpoint] = true;
  }
  EXPECT_EQ(std::count(seen.begin(), seen.end(), true), kEndpoints);

  // Closed endpoints leave their lane; the next one goes where there is room.
  for (int i = 0; i < kEndpoints; i += 2) endpoints[i]->Close();
  // The closed endpoints were the even-numbered ones, so {0, 20} holds only if all of them sat on
  // lane 0.
  EXPECT_EQ(pool.LaneLoads(), (std::vector<size_t>{0, kEndpoints / 2}));
  TUdpEndpoint late(&pool);
  ASSERT_TRUE(late.Open("127.0.0.1", 0, nullptr));
  // The late endpoint is expected on lane 0, the one with room.
  EXPECT_EQ(pool.LaneLoads(), (std::vector<size_t>{1, kEndpoints / 2}));
}

TEST(ReceivePool, CloseWaitsForADeliveryUnderWay) {
  TReceivePool pool(1);
  std::promise<void> entered;
  std::atomic<bool> release{false};
  std::atomic<bool> handler_done{false};
  std::atomic<int> calls{0};
  TUdpEndpoint endpoint(&pool);
  // Only the first delivery blocks, spinning until release; later calls are merely counted.
  ASSERT_TRUE(endpoint.Open("127.0.0.1", 0, [&](auto, auto&, auto) {
    if (calls++ == 0) {
      entered.set_value();
      while (!release.load()) std::this_thread::yield();
      handler_done = true;
    }
  }));
  testing::TestSocket peer;
  ASSERT_TRUE(peer.SendTo(endpoint.LocalPort(), std::vector<uint8_t>{1}));
  ASSERT_EQ(entered.get_future().wait_for(5s), std::future_status::ready);

  // The handler is held; Close must not return (and free what the handler
  // uses) before it ends.
  std::thread releaser([&] {
    std::this_thread::sleep_for(50ms);
    release = true;
  });
  // Close begins while the handler still spins; handler_done is true afterwards only if Close
  // waited the 50 ms for it to finish.
  endpoint.Close();
  EXPECT_TRUE(handler_done.load());
  releaser.join();
  EXPECT_EQ(pool.LaneLoads(), (std::vector<size_t>{0}));
  // The pool goes on serving others.
  Journal journal;
  TUdpEndpoint other(&pool);
  ASSERT_TRUE(other.Open("127.0.0.1", 0, journal.For(7)));
  ASSERT_TRUE(peer.SendTo(other.LocalPort(), std::vector<uint8_t>{7}));
  EXPECT_EQ(journal.WaitFor(1).size(), 1u);
}

TEST(ReceivePool, AFloodedEndpointDoesNotHoldItsLane) {
  TReceivePool pool(1);
  std::promise<void> entered;
  std::atomic<bool> release{false};
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<int> order;  // which endpoint delivered, in order
  // The first delivery overall marks entry and holds the single lane, so every later datagram
  // queues in its socket until release.
  auto handler = [&](int id) {
    return [&, id](std::span<const uint8_t>, const std::string&, uint16_t) {
      bool first = false;
      {
        std::lock_guard lock(mutex);
        order.push_back(id);
        first = order.size() == 1;
        changed.notify_all();
      }
      if (first) {
        entered.set_value();
        while (!release.load()) std::this_thread::yield();
      }
    };
  };
  TUdpEndpoint flooded(&pool);
  TUdpEndpoint quiet(&pool);
  ASSERT_TRUE(flooded.Open("127.0.0.1", 0, handler(0)));
  ASSERT_TRUE(quiet.Open("127.0.0.1", 0, handler(1)));
  testing::TestSocket peer;
  constexpr int kFlood = 200;
  ASSERT_TRUE(peer.SendTo(flooded.LocalPort(), std::vector<uint8_t>{0}));
  ASSERT_EQ(entered.get_future().wait_for(5s), std::future_status::ready);
  // While the lane is busy with the first datagram, the rest of the flood
  // and then one datagram for the other endpoint queue up.
  for (int i = 1; i < kFlood; ++i) {
    ASSERT_TRUE(peer.SendTo(flooded.LocalPort(), std::vector<uint8_t>{0}));
  }
  ASSERT_TRUE(peer.SendTo(quiet.LocalPort(), std::vector<uint8_t>{1}));
  release = true;
  std::unique_lock lock(mutex);
  // All 200 flood datagrams plus the quiet one must arrive before the order is judged.
  ASSERT_TRUE(changed.wait_for(lock, 5s, [&] { return order.size() == kFlood + 1; }));
  const auto quiet_at = std::find(order.begin(), order.end(), 1) - order.begin();
  // One turn is at most kBatchesPerTurn batches of the flooded socket.
  EXPECT_LE(quiet_at,
            static_cast<long>(2 * TReceivePool::kBatchesPerTurn * TUdpEndpoint::kReceiveBatch));
  lock.unlock();
  flooded.Close();
  quiet.Close();
}

}  // namespace
}  // namespace halvane
