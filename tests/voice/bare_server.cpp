/*
 * Prepares a voice server with no database, threads or sockets: a manual clock, the default
 * channel, and one joined player whose connection is registered on the packet buffer. Sent drains
 * the buffer's outgoing queue. For each command it drains, Sent stores an acknowledgement as if
 * the player's client had sent it, so that stop-and-wait lets the next command be queued.
 */
#include "voice/bare_server.h"

#include "channels/channels.h"
#include "common/little_endian.h"
#include "protocol/packet_headers.h"
#include "transport/packet_buffers.h"
#include "voice/event_context.h"
#include "voice/voice_server_internals.h"

namespace halvane::testing {

namespace {

TVoiceServerContext BareContext(const TClock& clock) {
  TVoiceServerContext context;
  // The context keeps only a pointer to the clock. The clock member is declared before the server,
  // so it is built first and outlives it.
  context.Clock = &clock;
  return context;
}

}  // namespace

TBareServer::TBareServer()
    : server(BareContext(clock)), record(TVoiceServerInternals::Record(server)) {
  // No database: the default channel alone.
  TVoiceServerInternals::Prepare(server, "server_cfg Bare", TServerSettings{});
  // Locks are taken players first, then channels, as the announcement code's callers do.
  TEventContext ctx(record);
  TMutexLock players(ctx.Clients.Lock);
  TChannelsLock channels(ctx.Channels);
  auto player = std::make_unique<TClientObject>();
  player->PlayerId = 1;
  player->ConnectionId = 77;
  player->Joined = true;
  record.PacketBuffer->AddConnection(1, 77, "127.0.0.1", 9, 1);
  ctx.Players.push_back(std::move(player));
}

std::vector<PacketPtr> TBareServer::Sent() {
  std::vector<PacketPtr> sent;
  while (PacketPtr p = record.PacketBuffer->PollPacketToSend()) {
    sent.push_back(std::move(p));
    // Only commands wait for an acknowledgement; other packets need none.
    if (IsCommand(*sent.back())) {
      // The acknowledgement carries the connection id at offset 4, the value 1 at offset 8 and, at
      // offset 12, the sequence number of the command it answers.
      auto ack = std::make_unique<TPacket>(kAckSize);
      PutU16(ack->Data(), 0, kMagicAck);
      PutU32(ack->Data(), 4, 77);
      PutU32(ack->Data(), 8, 1);
      PutU32(ack->Data(), 12, TCommandView(*sent.back()).Sequence());
      ack->SetPeer("127.0.0.1", 9);
      record.PacketBuffer->StoreReceivedPacket(std::move(ack));
    }
  }
  return sent;
}

}  // namespace halvane::testing
