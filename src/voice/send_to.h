#pragma once
// Sending from the listener: one packet to one player, a copy to each of a
// set of players, error replies, and the paged player list. Each REQUIRES the
// event's player-list and channel locks (TEventContext). What is announced,
// and to whom, is announce.h's.
//
// A packet that the packet buffer refuses (a full queue) is dropped with a
// log line; it never stops the notifications to the other players.

#include <cstdint>
#include <functional>

#include "common/thread_annotations.h"
#include "protocol/message.h"
#include "protocol/packet.h"
#include "voice/event_context.h"

namespace halvane {

// Fills the receiver's connection id and player id and hands the packet
// over; false when it was not queued (a full queue is logged; a closing
// connection takes nothing).
bool SendTo(TEventContext& ctx, const TClientObject& receiver, PacketPtr packet,
            bool close_afterwards = false) REQUIRES(ctx.Clients.Lock, ctx.Channels);
// A copy of `packet` to every player for whom `include` holds, in table order.
void SendToEach(TEventContext& ctx, const TPacket& packet,
                const std::function<bool(const TClientObject&)>& include)
    REQUIRES(ctx.Clients.Lock, ctx.Channels);
// A copy of `packet` to every player who can see `about` (`about` included).
void SendToWatchers(TEventContext& ctx, const TClientObject* about, const TPacket& packet)
    REQUIRES(ctx.Clients.Lock, ctx.Channels);
// A copy of `packet` to every player.
void SendToAll(TEventContext& ctx, const TPacket& packet) REQUIRES(ctx.Clients.Lock, ctx.Channels);

// ErrorReply to the current player, echoing the request being handled.
void SendError(TEventContext& ctx, int16_t error) REQUIRES(ctx.Clients.Lock, ctx.Channels);
// The ErrorReply -111 with the channel id.
void SendChannelPasswordWrong(TEventContext& ctx, uint32_t channel_id)
    REQUIRES(ctx.Clients.Lock, ctx.Channels);

// PlayerList (7) or VisiblePlayerList (108) to `receiver`: the entries of the
// players for whom `include` holds, ten per packet, no empty packet.
void SendPlayerList(TEventContext& ctx, const TClientObject& receiver, int16_t code,
                    const std::function<bool(const TClientObject&)>& include)
    REQUIRES(ctx.Clients.Lock, ctx.Channels);

}  // namespace halvane
