#pragma once
// Logging in and out: the connectionless login request, JoinServer with the
// channel and player lists, Logout, and the kick of everybody when a server
// stops.

#include "common/packet.h"
#include "common/thread_annotations.h"
#include "voice/event_context.h"

namespace halvane {

// MAINTENANCE type 3 (at least 88 bytes). Answers with a LoginReply; an
// accepted player joins the table, not yet announced.
void HandleLoginRequest(TEventContext& ctx, TPacket& request)
    REQUIRES(ctx.Clients.Lock, ctx.Channels);
// Command 5: places the current player in a channel, sends it the lists and
// LoginEnd, and announces it.
void HandleJoinServer(TEventContext& ctx, TPacket& request)
    REQUIRES(ctx.Clients.Lock, ctx.Channels);
// Command 300.
void HandleLogout(TEventContext& ctx, TPacket& request) REQUIRES(ctx.Clients.Lock, ctx.Channels);

// Tells every player that the server goes down (PlayerLeft, reason 4, closing
// its connection) and empties the table. Takes the player-list lock itself.
void KickAllPlayers(TServerRecord& server);

}  // namespace halvane
