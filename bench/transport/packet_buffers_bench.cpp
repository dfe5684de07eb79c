// Packets per second through the packet buffer with 1, 100 and 1,000
// connections: a received datagram through StoreReceivedPacket and
// WaitForReceived, and an outgoing packet through SendPacket and
// GetPacketToSend. One thread plays both sides; the packet object is reused
// so that the figures measure the buffer, not the allocator.

#include <benchmark/benchmark.h>

#include "protocol/packet_headers.h"
#include "transport/packet_buffers.h"

namespace halvane {
namespace {

constexpr uint32_t kConnectionBase = 5000;

PacketPtr Voice(uint16_t magic, size_t size) {
  auto p = std::make_unique<TPacket>(size);
  PutU16(p->Data(), 0, magic);
  p->SetPeer("127.0.0.1", 40000);
  return p;
}

// `count` connections, each connected by an acknowledged LoginEnd. The clock
// stands still, so no connection times out however long the run takes.
void Connect(TCustomPacketBuffer& buffer, uint32_t count) {
  for (uint32_t player = 1; player <= count; ++player) {
    buffer.AddConnection(player, kConnectionBase + player, "127.0.0.1", 40000, 1);
    buffer.SendPacket(NewCommand(kCommandLoginEnd, 0, player, 24), false);
    PacketPtr login_end = buffer.PollPacketToSend();
    auto ack = std::make_unique<TPacket>(kAckSize);
    PutU16(ack->Data(), 0, kMagicAck);
    TAckView view(*ack);
    view.SetConnectionId(kConnectionBase + player);
    view.SetPlayerId(player);
    view.SetSequence(TCommandView(*login_end).Sequence());
    ack->SetPeer("127.0.0.1", 40000);
    buffer.StoreReceivedPacket(std::move(ack));
  }
}

void BM_StoreReceivedToWaitForReceived(benchmark::State& state) {
  const auto connections = static_cast<uint32_t>(state.range(0));
  TManualClock clock;
  TCustomPacketBuffer buffer(true, clock);
  Connect(buffer, connections);
  PacketPtr packet = Voice(kMagicVoiceC2S, 16 + 33);
  uint64_t i = 0;
  for (auto _ : state) {
    uint32_t player = static_cast<uint32_t>(i % connections) + 1;
    PutU32(packet->Data(), 4, kConnectionBase + player);
    PutU32(packet->Data(), 8, player);
    PutU16(packet->Data(), 12, static_cast<uint16_t>(i / connections + 1));
    buffer.StoreReceivedPacket(std::move(packet));
    TReceived received = buffer.WaitForReceived();
    packet = std::move(received.Packet);
    if (!packet) {
      state.SkipWithError("no packet delivered");
      break;
    }
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_SendPacketToGetPacketToSend(benchmark::State& state) {
  const auto connections = static_cast<uint32_t>(state.range(0));
  TManualClock clock;
  TCustomPacketBuffer buffer(true, clock);
  Connect(buffer, connections);
  PacketPtr packet = Voice(kMagicVoiceS2C, 22 + 33);
  uint64_t i = 0;
  for (auto _ : state) {
    PutU32(packet->Data(), 8, static_cast<uint32_t>(i % connections) + 1);
    buffer.SendPacket(std::move(packet), false);
    packet = buffer.GetPacketToSend();
    if (!packet) {
      state.SkipWithError("no packet to send");
      break;
    }
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_StoreReceivedToWaitForReceived)->Arg(1)->Arg(100)->Arg(1000);
BENCHMARK(BM_SendPacketToGetPacketToSend)->Arg(1)->Arg(100)->Arg(1000);

}  // namespace
}  // namespace halvane
