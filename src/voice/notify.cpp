/*
 * Builds and queues the server's outgoing notices; every path ends in SendTo, which stamps the
 * receiver's connection and player ids into the packet and hands it to the packet buffer.
 * SendToEach and SendToWatchers fan one packet out by cloning it per receiver. The error replies
 * and player lists build fresh notifications first.
 */
#include "voice/notify.h"

#include "common/little_endian.h"
#include "common/packets.h"
#include "common/voice_protocol.h"
#include "logging/log.h"
#include "transport/packet_buffers.h"
#include "voice/player_registry.h"
#include "voice/wire.h"

namespace halvane {

void SendTo(TEventContext& ctx, const TClientObject& receiver, PacketPtr packet,
            bool close_afterwards) {
  PutU32(packet->Data(), 4, receiver.ConnectionId);
  PutU32(packet->Data(), 8, receiver.PlayerId);
  // A packet that cannot be queued is dropped with a warning, so one receiver's failure does not
  // end the caller's loop over the others.
  try {
    ctx.Buffer.SendPacket(std::move(packet), close_afterwards);
  } catch (const std::exception& e) {
    LogFmt(lmtWarning, lmdAll, "UDP VOICE", "unable to queue packet for player %1: %2",
           {receiver.PlayerId, e.what()});
  }
}

void SendToEach(TEventContext& ctx, const TPacket& packet,
                const std::function<bool(const TClientObject&)>& include) {
  for (auto& player : ctx.Players) {
    // Each receiver gets its own clone, because SendTo overwrites the id fields and takes
    // ownership of the packet.
    if (include(*player)) SendTo(ctx, *player, packet.Clone());
  }
}

void SendToWatchers(TEventContext& ctx, const TClientObject* about, const TPacket& packet) {
  SendToEach(ctx, packet, [&](const TClientObject& p) REQUIRES(ctx.Clients.Lock, ctx.Channels) {
    return CanSee(ctx, about, &p);
  });
}

namespace {
PacketPtr NewErrorReply(int16_t error, TPacket& request, size_t size) {
  TCommandView view(request);
  PacketPtr reply = NewNotification(error, size);
  // The reply echoes the request's command code at offset 24 and its sequence number at offset 26.
  PutU16(reply->Data(), 24, view.Code());
  PutU32(reply->Data(), 26, view.Sequence());
  return reply;
}
}  // namespace

void SendError(TEventContext& ctx, int16_t error, TPacket& request) {
  if (ctx.Current == nullptr) return;
  SendTo(ctx, *ctx.Current, NewErrorReply(error, request, proto::kErrorReplySize));
}

void SendChannelPasswordWrong(TEventContext& ctx, TPacket& request, uint32_t channel_id) {
  if (ctx.Current == nullptr) return;
  PacketPtr reply =
      NewErrorReply(proto::kErrChannelPasswordWrong, request, proto::kChannelPasswordWrongSize);
  PutU32(reply->Data(), 30, channel_id);
  SendTo(ctx, *ctx.Current, std::move(reply));
}

void SendPlayerList(TEventContext& ctx, const TClientObject& receiver, int16_t code,
                    const std::function<bool(const TClientObject&)>& include) {
  PacketPtr page;
  uint32_t count = 0;
  auto flush = [&]() REQUIRES(ctx.Clients.Lock, ctx.Channels) {
    if (count == 0) return;
    PutU32(page->Data(), 24, count);
    SendTo(ctx, receiver, std::move(page));
    count = 0;
  };
  for (auto& player : ctx.Players) {
    if (!include(*player)) continue;
    // A page is allocated only when an included player needs it, so nobody included means no
    // packet. The count goes at offset 24 and entries follow from offset 28; for example, the
    // third entry starts at 28 + 2 * kPlayerEntrySize.
    if (count == 0) page = NewNotification(code, proto::kPlayerListSize);
    WritePlayerEntry(page->Data(), 28 + count * proto::kPlayerEntrySize, *player);
    if (++count == proto::kPlayersPerList) flush();
  }
  // Sends the last, partly filled page.
  flush();
}

}  // namespace halvane
