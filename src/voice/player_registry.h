#pragma once
// The table of logged-in players: lookups, id allocation, nick names and the
// rule that decides which players see each other. Each REQUIRES the event's
// player-list and channel locks (TEventContext).

#include <cstdint>
#include <string>
#include <string_view>

#include "common/thread_annotations.h"
#include "voice/event_context.h"

namespace halvane {

// None for id 0 or an id that no player has.
TClientObject* FindPlayer(TEventContext& ctx, uint32_t player_id)
    REQUIRES(ctx.Clients.Lock, ctx.Channels);
// The first player whose nick equals `nick` ignoring case; none for "".
TClientObject* FindPlayerByNick(TEventContext& ctx, std::string_view nick)
    REQUIRES(ctx.Clients.Lock, ctx.Channels);
// The players that have joined: only they count toward the server's limit.
size_t JoinedPlayers(TEventContext& ctx) REQUIRES(ctx.Clients.Lock, ctx.Channels);
// A random id in 0..16777214 that no player uses as its connection id, from
// the system's generator: an id that can be foreseen lets a stranger speak
// for a player.
uint32_t NewConnectionId(TEventContext& ctx) REQUIRES(ctx.Clients.Lock, ctx.Channels);
// The next player id; the numbering restarts at 1 when the table is empty
// and no connection is left.
uint32_t NewPlayerId(TEventContext& ctx) REQUIRES(ctx.Clients.Lock, ctx.Channels);
// Destroys one connection of the packet buffer; a refused login's
// connection also leaves the list of refused logins.
void RemoveConnection(TEventContext& ctx, TConnectionKey connection)
    REQUIRES(ctx.Clients.Lock, ctx.Channels);
size_t PlayersInChannel(TEventContext& ctx, uint32_t channel_id)
    REQUIRES(ctx.Clients.Lock, ctx.Channels);
// Non-zero when the channel (and, for a top-level channel, any of its
// subchannels) has a player.
size_t PlayersInChannelFamily(TEventContext& ctx, uint32_t channel_id)
    REQUIRES(ctx.Clients.Lock, ctx.Channels);
// The nick with blanks trimmed, made unique with the smallest free number;
// "Guest<n>" for an empty nick or when the numbered nick would be too long.
std::string MakeUniqueNick(TEventContext& ctx, std::string_view nick)
    REQUIRES(ctx.Clients.Lock, ctx.Channels);
// The top-level channel of a channel id: its parent, or itself.
uint32_t TopLevelChannel(TEventContext& ctx, uint32_t channel_id)
    REQUIRES(ctx.Clients.Lock, ctx.Channels);
// On a clan server everybody sees everybody; otherwise two players see each
// other when they sit in the same channel family.
bool CanSee(TEventContext& ctx, const TClientObject* a, const TClientObject* b)
    REQUIRES(ctx.Clients.Lock, ctx.Channels);

}  // namespace halvane
