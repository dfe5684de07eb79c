#pragma once
// Logging in and out: the connectionless login request, JoinServer with the
// channel and player lists, Logout, and the kick of everybody when a server
// stops.

#include <cstdint>
#include <string_view>

#include "common/thread_annotations.h"
#include "protocol/login_messages.h"
#include "protocol/maintenance_messages.h"
#include "voice/event_context.h"

namespace halvane {

// MAINTENANCE type 3 from `peer_ip`:`peer_port`. Answers with a LoginReply;
// an accepted player joins the table, not yet announced.
void HandleLoginRequest(TEventContext& ctx, const TLoginRequest& request, std::string_view peer_ip,
                        uint16_t peer_port) REQUIRES(ctx.Clients.Lock, ctx.Channels);
// Command 5: places the current player in a channel, sends it the lists and
// LoginEnd, and announces it.
void HandleJoinServer(TEventContext& ctx, const TJoinServer& request)
    REQUIRES(ctx.Clients.Lock, ctx.Channels);
// Command 300, about the sender.
void HandleLogout(TEventContext& ctx, const THeaderOnly& request)
    REQUIRES(ctx.Clients.Lock, ctx.Channels);

// Tells every player that the server goes down (PlayerLeft, reason 4, closing
// its connection) and empties the table. Takes the player-list lock and then
// the channel lock itself.
void KickAllPlayers(TServerRecord& server);

}  // namespace halvane
