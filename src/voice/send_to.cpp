/*
 * Sends packets to players through ctx.Buffer, and every function here ends in SendTo. SendTo
 * addresses a packet to one player and hands it to the packet buffer. SendToEach clones the packet
 * for each included player, so the caller keeps its own; SendToWatchers and SendToAll are
 * SendToEach with a fixed filter. SendError and SendChannelPasswordWrong answer ctx.Current,
 * echoing the request's code and sequence, and SendPlayerList batches player entries into pages.
 */
#include "voice/send_to.h"

#include "logging/log.h"
#include "protocol/error_reply.h"
#include "protocol/login_messages.h"
#include "protocol/packet_headers.h"
#include "transport/packet_buffers.h"
#include "voice/entries.h"
#include "voice/player_registry.h"

namespace halvane {

bool SendTo(TEventContext& ctx, const TClientObject& receiver, PacketPtr packet,
            bool close_afterwards) {
  // Addressing comes first because the packet is moved into the buffer on the next line.
  AddressTo(*packet, receiver.ConnectionId, receiver.PlayerId);
  switch (ctx.Buffer.SendPacket(std::move(packet), close_afterwards)) {
    case TCustomPacketBuffer::TSendOutcome::soQueued:
      return true;
    case TCustomPacketBuffer::TSendOutcome::soQueueFull:
      LogFmt(lmtWarning, lmdAll, "UDP VOICE", "unable to queue packet for player %1: %2",
             {receiver.PlayerId, "Can't allocate needed memory"});
      return false;
    // A dropped packet falls through to false without a log line.
    case TCustomPacketBuffer::TSendOutcome::soDropped:
      break;
  }
  return false;
}

void SendToEach(TEventContext& ctx, const TPacket& packet,
                const std::function<bool(const TClientObject&)>& include) {
  for (auto& player : ctx.Players) {
    // SendTo's result is ignored, so a full queue for one player does not stop the others.
    if (include(*player)) SendTo(ctx, *player, packet.Clone());
  }
}

void SendToWatchers(TEventContext& ctx, const TClientObject* about, const TPacket& packet) {
  SendToEach(ctx, packet, [&](const TClientObject& p) REQUIRES(ctx.Clients.Lock, ctx.Channels) {
    return CanSee(ctx, about, &p);
  });
}

void SendToAll(TEventContext& ctx, const TPacket& packet) {
  SendToEach(ctx, packet, [](const TClientObject&) { return true; });
}

void SendError(TEventContext& ctx, int16_t error) {
  // Without a current player there is nobody to answer, and nothing is sent.
  if (ctx.Current == nullptr) return;
  SendTo(ctx, *ctx.Current, Encode(TErrorReply{error, ctx.RequestCode, ctx.RequestSequence}));
}

void SendChannelPasswordWrong(TEventContext& ctx, uint32_t channel_id) {
  if (ctx.Current == nullptr) return;
  SendTo(ctx, *ctx.Current,
         Encode(TChannelPasswordWrong{ctx.RequestCode, ctx.RequestSequence, channel_id}));
}

void SendPlayerList(TEventContext& ctx, const TClientObject& receiver, int16_t code,
                    const std::function<bool(const TClientObject&)>& include) {
  TPlayerList page{code, {}};
  auto flush = [&]() REQUIRES(ctx.Clients.Lock, ctx.Channels) {
    if (page.Players.empty()) return;
    SendTo(ctx, receiver, Encode(page));
    page.Players.clear();
  };
  for (auto& player : ctx.Players) {
    if (!include(*player)) continue;
    page.Players.push_back(PlayerEntry(*player));
    // Flushes each full page; 23 players give pages of 10, 10 and 3. With exactly 20, the final
    // flush finds the page empty and sends nothing.
    if (page.Players.size() == TPlayerList::kCapacity) flush();
  }
  flush();
}

}  // namespace halvane
