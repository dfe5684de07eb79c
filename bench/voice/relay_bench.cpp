// The relay of one voice frame to every listener of a channel, in-process:
// the listener's relay routine queues one VOICES2C per listener in the packet
// buffer, and the sender side takes them all out again (GetPacketToSend's
// scan), one packet at a time or in the sender thread's batches. Frames per
// second and relayed packets per second.
#include <benchmark/benchmark.h>

#include "channels/channels.h"
#include "protocol/packet_headers.h"
#include "transport/packet_buffers.h"
#include "transport/udp_sender.h"
#include "voice/event_context.h"
#include "voice/voice_relay.h"
#include "voice/voice_server.h"
#include "voice/voice_server_internals.h"

namespace halvane {
namespace {

TVoiceServerContext BenchContext(const TClock& clock) {
  TVoiceServerContext context;
  context.Clock = &clock;
  return context;
}

// A voice server prepared without socket or threads, with the default
// channel (no database) and its players.
struct TRelayServer {
  explicit TRelayServer(int listeners)
      : server(BenchContext(clock)), record(TVoiceServerInternals::Record(server)) {
    TVoiceServerInternals::Prepare(server, "server_cfg Bench", TServerSettings{});
    TEventContext ctx(record);
    TMutexLock players(ctx.Clients.Lock);
    TChannelsLock channels(ctx.Channels);
    for (int i = 0; i <= listeners; ++i) {  // player 1 speaks, the others listen
      auto player = std::make_unique<TClientObject>();
      player->PlayerId = static_cast<uint32_t>(i + 1);
      player->ConnectionId = static_cast<uint32_t>(1000 + i);
      player->Joined = true;
      record.PacketBuffer->AddConnection(player->PlayerId, player->ConnectionId, "127.0.0.1",
                                         static_cast<uint16_t>(10000 + i), 1);
      ctx.Players.push_back(std::move(player));
    }
  }
  TManualClock clock;
  TVoiceServer server;
  TServerRecord& record;
};

// A 33-byte GSM frame, the size of one 20 ms frame of GSM 6.10.
PacketPtr Frame() {
  auto frame = std::make_unique<TPacket>(kVoiceC2SHeaderSize + 33);
  PutU16(frame->Data(), 0, kMagicVoiceC2S);
  PutU32(frame->Data(), 4, 1000);
  PutU32(frame->Data(), 8, 1);
  return frame;
}

// Player 1 speaks one frame; the copies wait in the buffer.
void RelayOneFrame(TRelayServer& server) {
  PacketPtr frame = Frame();
  TEventContext ctx(server.record);
  TMutexLock players(ctx.Clients.Lock);
  TChannelsLock channels(ctx.Channels);
  ctx.Current = ctx.Players.front().get();
  RelayVoice(ctx, *frame);
}

void BM_RelayToChannel(benchmark::State& state) {
  const int listeners = static_cast<int>(state.range(0));
  TRelayServer server(listeners);
  TCustomPacketBuffer& buffer = *server.record.PacketBuffer;
  int64_t relayed = 0;
  for (auto _ : state) {
    RelayOneFrame(server);
    while (PacketPtr out = buffer.PollPacketToSend()) {
      benchmark::DoNotOptimize(out->Data());
      ++relayed;
    }
  }
  if (relayed != state.iterations() * listeners) state.SkipWithError("frames lost");
  state.counters["frames/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["packets/s"] =
      benchmark::Counter(static_cast<double>(relayed), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RelayToChannel)->Arg(10)->Arg(100)->Arg(500)->Unit(benchmark::kMicrosecond);

// The same, with the sender side as the sender thread runs it: batches of
// THVUDPSender::kBatch, each handed back to the buffer for reuse.
void BM_RelayToChannelBatched(benchmark::State& state) {
  const int listeners = static_cast<int>(state.range(0));
  TRelayServer server(listeners);
  TCustomPacketBuffer& buffer = *server.record.PacketBuffer;
  int64_t relayed = 0;
  std::vector<PacketPtr> batch;
  for (auto _ : state) {
    RelayOneFrame(server);
    for (int64_t left = listeners; left > 0;) {
      if (!buffer.GetPacketsToSend(batch, THVUDPSender::kBatch)) break;
      for (const PacketPtr& out : batch) benchmark::DoNotOptimize(out->Data());
      relayed += static_cast<int64_t>(batch.size());
      left -= static_cast<int64_t>(batch.size());
    }
  }
  if (relayed != state.iterations() * listeners) state.SkipWithError("frames lost");
  state.counters["frames/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["packets/s"] =
      benchmark::Counter(static_cast<double>(relayed), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RelayToChannelBatched)->Arg(10)->Arg(100)->Arg(500)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace halvane
