#pragma once
// Sending from the listener: one packet to one player, a copy to each of a
// set of players, error replies, and the paged player list. The caller holds
// the player-list and channel locks (TEventContext). What is announced, and
// to whom, is announce.h's.
//
// A packet that the packet buffer refuses (a full queue) is dropped with a
// log line; it never stops the notifications to the other players.

#include <cstdint>
#include <functional>

#include "protocol/message.h"
#include "protocol/packet.h"
#include "voice/event_context.h"

namespace halvane {

// Fills the receiver's connection id and player id and hands the packet over.
void SendTo(TEventContext& ctx, const TClientObject& receiver, PacketPtr packet,
            bool close_afterwards = false);
// A copy of `packet` to every player for whom `include` holds, in table order.
void SendToEach(TEventContext& ctx, const TPacket& packet,
                const std::function<bool(const TClientObject&)>& include);
// A copy of `packet` to every player who can see `about` (`about` included).
void SendToWatchers(TEventContext& ctx, const TClientObject* about, const TPacket& packet);
// A copy of `packet` to every player.
void SendToAll(TEventContext& ctx, const TPacket& packet);

// ErrorReply to the current player, echoing the request being handled.
void SendError(TEventContext& ctx, int16_t error);
// The ErrorReply -111 with the channel id.
void SendChannelPasswordWrong(TEventContext& ctx, uint32_t channel_id);

// PlayerList (7) or VisiblePlayerList (108) to `receiver`: the entries of the
// players for whom `include` holds, ten per packet, no empty packet.
void SendPlayerList(TEventContext& ctx, const TClientObject& receiver, int16_t code,
                    const std::function<bool(const TClientObject&)>& include);

}  // namespace halvane
