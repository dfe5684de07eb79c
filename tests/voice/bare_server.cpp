#include "voice/bare_server.h"

#include "channels/channels.h"
#include "common/little_endian.h"
#include "protocol/packet_headers.h"
#include "transport/packet_buffers.h"
#include "voice/event_context.h"

namespace halvane::testing {

TBareServer::TBareServer() {
  record.Clock = &clock;
  record.PacketBuffer = std::make_unique<TCustomPacketBuffer>(true, clock);
  record.Clients = std::make_unique<TClientList>();
  record.Channels = std::make_unique<TChannels>("server_cfg Bare", nullptr);
  TEventContext ctx(record);
  TMutexLock players(ctx.Clients.Lock);
  TChannelsLock channels(ctx.Channels);
  ctx.Channels.CreateDefaultChannel();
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
    if (IsCommand(*sent.back())) {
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
