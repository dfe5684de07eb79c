#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "protocol/packet_headers.h"
#include "test_packets.h"
#include "transport/packet_buffers.h"
#include "transport/udp_sender.h"

namespace halvane {
namespace {

using testing::Command;
using testing::Maintenance;

TEST(PacketBufferThreads, WaitForReceivedSleepsUntilADeliveryOrShutdown) {
  TManualClock clock;  // never moves: only the events can end the wait
  TCustomPacketBuffer buffer(true, clock);
  auto first = std::async(std::launch::async, [&] { return buffer.WaitForReceived(); });
  EXPECT_EQ(first.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  buffer.StoreReceivedPacket(Maintenance(kMaintLoginRequest, 0, 0, 1, 180));
  TReceived got = first.get();
  EXPECT_EQ(got.Event, TReceiveEvent::rePacket);
  ASSERT_NE(got.Packet, nullptr);

  auto second = std::async(std::launch::async, [&] { return buffer.WaitForReceived(); });
  EXPECT_EQ(second.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  auto sender = std::async(std::launch::async, [&] { return buffer.GetPacketToSend(); });
  buffer.ThreadDone(TCustomPacketBuffer::kSenderThread);
  buffer.ThreadDone(TCustomPacketBuffer::kListenerThread);
  EXPECT_TRUE(buffer.Shutdown());
  EXPECT_EQ(second.get().Event, TReceiveEvent::reTerminated);
  EXPECT_EQ(sender.get(), nullptr);
}

// A stop waits for its leave notices this way: the removal of the last
// connection (or the end of the buffer) wakes it, long before its deadline.
TEST(PacketBufferThreads, WaitForNoConnectionsWakesWhenTheLastOneGoesOrTheBufferEnds) {
  TManualClock clock;
  const auto far = std::chrono::steady_clock::now() + std::chrono::hours(1);
  TCustomPacketBuffer buffer(true, clock);
  EXPECT_TRUE(buffer.WaitForNoConnections(far));  // none to begin with
  buffer.AddConnection(7, 42, "127.0.0.1", 9, 1);
  buffer.AddConnection(8, 43, "127.0.0.1", 10, 1);
  // A deadline that has passed answers at once.
  EXPECT_FALSE(buffer.WaitForNoConnections(std::chrono::steady_clock::now()));

  auto waiter = std::async(std::launch::async, [&] { return buffer.WaitForNoConnections(far); });
  buffer.RemoveConnection(7);
  EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  buffer.RemoveConnection(8);
  EXPECT_TRUE(waiter.get());

  buffer.AddConnection(9, 44, "127.0.0.1", 11, 1);
  auto ended = std::async(std::launch::async, [&] { return buffer.WaitForNoConnections(far); });
  EXPECT_EQ(ended.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  buffer.Shutdown(0);
  EXPECT_FALSE(ended.get());  // the connection is still there
}

TEST(PacketBufferThreads, GetPacketToSendWakesForAQueuedPacket) {
  TManualClock clock;
  TCustomPacketBuffer buffer(true, clock);
  buffer.AddConnection(7, 42, "127.0.0.1", 9, 1);
  auto sender = std::async(std::launch::async, [&] { return buffer.GetPacketToSend(); });
  EXPECT_EQ(sender.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  buffer.SendPacket(testing::VoiceS2C(0, 7, 0), false);
  PacketPtr p = sender.get();
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(IsVoiceS2C(*p));
  EXPECT_EQ(buffer.GetBufferStats().PacketsSent, 1u);
}

TEST(PacketBufferThreads, AnUnlimitedSendWaitIsWokenAndThenFollowsTheResendTimer) {
  TManualClock clock;
  TCustomPacketBuffer buffer(true, clock);
  std::vector<PacketPtr> batch;
  // No connection: nothing is due, so the sender sleeps without a limit.
  auto first = std::async(std::launch::async, [&] {
    bool got = buffer.GetPacketsToSend(batch, 64);
    return got && batch.size() == 1 && TCommandView(*batch[0]).Code() == 101;
  });
  EXPECT_EQ(first.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  buffer.AddConnection(7, 42, "127.0.0.1", 9, 1);
  buffer.SendPacket(NewCommand(101, 0, 7, 24), false);
  ASSERT_TRUE(first.get());

  // The command is in flight: the wait now ends at its resend deadline, so
  // moving the clock past it brings the resend without any other event.
  auto second = std::async(std::launch::async, [&] {
    bool got = buffer.GetPacketsToSend(batch, 64);
    return got && batch.size() == 1 ? TCommandView(*batch[0]).ResendCount() : uint16_t{0xFFFF};
  });
  EXPECT_EQ(second.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
  clock.AdvanceMs(1000);
  EXPECT_EQ(second.get(), 1);

  buffer.ThreadDone(TCustomPacketBuffer::kSenderThread);
  buffer.ThreadDone(TCustomPacketBuffer::kListenerThread);
  EXPECT_TRUE(buffer.Shutdown());
  EXPECT_FALSE(buffer.GetPacketsToSend(batch, 64));
  EXPECT_TRUE(batch.empty());
}

TEST(PacketBufferThreads, ASenderKeptWaitingByAnotherBatchIsWokenWhenItIsBack) {
  TManualClock clock;
  TCustomPacketBuffer buffer(true, clock);
  buffer.AddConnection(7, 42, "127.0.0.1", 9, 1);
  buffer.SendPacket(testing::VoiceS2C(0, 7, 0), false);
  std::vector<PacketPtr> listener_batch;
  ASSERT_TRUE(buffer.TryTakePacketsToSend(listener_batch, 64));
  buffer.SendPacket(testing::VoiceS2C(0, 7, 0), false);
  auto sender = std::async(std::launch::async, [&] {
    std::vector<PacketPtr> batch;
    bool got = buffer.GetPacketsToSend(batch, 64);
    return got && batch.size() == 1 ? GetU16(batch[0]->Data(), 12) : uint16_t{0};
  });
  EXPECT_EQ(sender.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  buffer.ReturnSent(listener_batch);
  EXPECT_EQ(sender.get(), 2);
}

// The listener sends what is due itself. A command it puts on the wire
// starts a resend timer that the sleeping sender thread must learn of:
// neither may the listener's look swallow the sender's wake-up, nor may the
// sender sleep on without a deadline while the command waits for its ack.
TEST(PacketBufferThreads, ACommandTheListenerSentIsResentByTheSleepingSender) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    TManualClock clock;
    TCustomPacketBuffer buffer(true, clock);
    buffer.AddConnection(7, 42, "127.0.0.1", 9, 1);
    auto sender = std::async(std::launch::async, [&] {
      std::vector<PacketPtr> batch;
      bool got = buffer.GetPacketsToSend(batch, 64);
      return got && batch.size() == 1 ? TCommandView(*batch[0]).ResendCount() : uint16_t{0xFFFF};
    });
    // Nothing is due on a server's connection: the sender sleeps without a limit.
    ASSERT_EQ(sender.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    buffer.SendPacket(NewCommand(101, 0, 7, 24), false);
    std::vector<PacketPtr> listener_batch;
    const bool listener_sent = buffer.TryTakePacketsToSend(listener_batch, 64);
    if (listener_sent) buffer.ReturnSent(listener_batch);
    if (!listener_sent) {
      // The sender was quicker this time: start again.
      ASSERT_EQ(sender.get(), 0);
      buffer.ThreadDone(TCustomPacketBuffer::kSenderThread);
      buffer.ThreadDone(TCustomPacketBuffer::kListenerThread);
      buffer.Shutdown();
      continue;
    }
    clock.AdvanceMs(5000);
    const bool woke = sender.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    buffer.ThreadDone(TCustomPacketBuffer::kSenderThread);
    buffer.ThreadDone(TCustomPacketBuffer::kListenerThread);
    EXPECT_TRUE(buffer.Shutdown());  // ends a sender that is still asleep
    EXPECT_TRUE(woke) << "the sender slept through the resend of the listener's command";
    EXPECT_EQ(sender.get(), woke ? 1 : 0xFFFF);
    return;
  }
  FAIL() << "the listener never took the command before the sender";
}

// One thread stores 100,000 commands for 50 connections, a listener drains
// and answers each with a voice packet, the sender thread drains the rest.
TEST(PacketBufferThreads, StressThreeThreadsLoseNothingAndShutDown) {
  constexpr uint32_t kConnections = 50;
  constexpr uint32_t kDatagrams = 100000;
  constexpr uint32_t kPerConnection = kDatagrams / kConnections;
  TManualClock clock;  // frozen: no timeouts, no resends; the events drive everything
  TCustomPacketBuffer buffer(true, clock);
  for (uint32_t c = 1; c <= kConnections; ++c) buffer.AddConnection(c, 1000 + c, "127.0.0.1", 9, 1);

  std::atomic<uint64_t> acks{0}, voice{0}, other{0};
  THVUDPSender sender(buffer, [&](const TPacket& p) {
    if (IsAck(p)) {
      ++acks;
    } else if (IsVoiceS2C(p)) {
      ++voice;
    } else {
      ++other;
    }
    return true;
  });
  sender.Start();

  std::atomic<bool> listener_stop{false};
  std::vector<uint32_t> next_expected(kConnections + 1, 1);
  uint64_t delivered = 0, out_of_order = 0, events = 0;
  std::thread listener([&] {
    while (!(listener_stop.load() && buffer.Terminated())) {
      TReceived r = buffer.WaitForReceived();
      if (r.Event == TReceiveEvent::reTerminated) continue;
      if (r.Event != TReceiveEvent::rePacket) {
        ++events;
        continue;
      }
      uint32_t sequence = TCommandView(*r.Packet).Sequence();
      if (sequence != next_expected[r.PlayerId]++) ++out_of_order;
      ++delivered;
      PacketPtr answer = testing::VoiceS2C(0, r.PlayerId, 0);
      // The sender is behind while the queue is full: try again.
      while (buffer.SendPacket(std::move(answer), false) ==
             TCustomPacketBuffer::TSendOutcome::soQueueFull) {
        answer = testing::VoiceS2C(0, r.PlayerId, 0);
        std::this_thread::yield();
      }
    }
    buffer.ThreadDone(TCustomPacketBuffer::kListenerThread);
  });

  uint64_t retries = 0;
  std::thread receiver([&] {
    for (uint32_t i = 0; i < kDatagrams; ++i) {
      uint32_t player = i % kConnections + 1;
      uint32_t sequence = i / kConnections + 1;
      for (uint16_t resend = 0;; ++resend) {
        const std::optional<TRejectReason> rejected =
            buffer.StoreReceivedPacket(Command(100, 1000 + player, player, sequence, resend, 32));
        if (rejected != TRejectReason::rrQueueFull) {
          EXPECT_FALSE(rejected) << RejectName(*rejected);
          break;
        }
        // Not acknowledged: a client would resend.
        ++retries;
        std::this_thread::yield();
      }
    }
  });
  receiver.join();

  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while ((acks.load() < kDatagrams || voice.load() < kDatagrams) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  listener_stop = true;
  sender.RequestStop();
  EXPECT_TRUE(buffer.Shutdown());  // both loops reported ThreadDone in time
  listener.join();
  sender.Join();

  EXPECT_EQ(delivered, kDatagrams);
  EXPECT_EQ(out_of_order, 0u);
  EXPECT_EQ(events, 0u);
  EXPECT_EQ(acks.load(), kDatagrams);  // one ACK per accepted command
  EXPECT_EQ(voice.load(), kDatagrams);
  EXPECT_EQ(other.load(), 0u);
  EXPECT_EQ(sender.FailedSends(), 0u);
  for (uint32_t c = 1; c <= kConnections; ++c) EXPECT_EQ(next_expected[c], kPerConnection + 1);
  EXPECT_TRUE(buffer.IsThreadDone(TCustomPacketBuffer::kSenderThread));
  EXPECT_TRUE(buffer.IsThreadDone(TCustomPacketBuffer::kListenerThread));
  TBufferStats stats = buffer.GetBufferStats();
  EXPECT_EQ(stats.PacketsReceived, kDatagrams + retries);
  EXPECT_EQ(stats.PacketsSent, 2 * kDatagrams);
}

}  // namespace
}  // namespace halvane
