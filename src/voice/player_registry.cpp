/*
 * Implements the player-table helpers as linear scans of ctx.Players, made while the caller holds
 * the player-list and channel locks. Lookups, counts and the visibility rule walk the table in
 * order. Id allocation also consults the packet buffer's connection count and the refused-login
 * list. MakeUniqueNick builds on FindPlayerByNick, PlayersInChannelFamily on PlayersInChannel, and
 * CanSee on TopLevelChannel.
 */
#include "voice/player_registry.h"

#include <memory>

#include "channels/channels.h"
#include "common/secure_random.h"
#include "common/text.h"
#include "protocol/codes.h"
#include "transport/packet_buffers.h"

namespace halvane {

TClientObject* FindPlayer(TEventContext& ctx, uint32_t player_id) {
  if (player_id == 0) return nullptr;
  for (auto& player : ctx.Players) {
    if (player->PlayerId == player_id) return player.get();
  }
  return nullptr;
}

TClientObject* FindPlayerByNick(TEventContext& ctx, std::string_view nick) {
  if (nick.empty()) return nullptr;
  for (auto& player : ctx.Players) {
    if (SameText(player->NickName, nick)) return player.get();
  }
  return nullptr;
}

size_t JoinedPlayers(TEventContext& ctx) {
  size_t joined = 0;
  for (const auto& player : ctx.Players) joined += player->Joined ? 1 : 0;
  return joined;
}

uint32_t NewConnectionId(TEventContext& ctx) {
  while (true) {
    // The loop ends only when a free id is drawn; with a handful of players among about 16.7
    // million values, the first draw is almost always free.
    const auto id = static_cast<uint32_t>(SecureRandomBelow(16777215));
    bool taken = false;
    // The `||` accumulates over the whole table, so `taken` is true if any player already holds
    // the id.
    for (auto& player : ctx.Players) taken = taken || player->ConnectionId == id;
    if (!taken) return id;
  }
}

uint32_t NewPlayerId(TEventContext& ctx) {
  // Numbering starts again only when no connection is left either: a
  // connection of a refused or departed login still carries its id until it
  // ends, and must not be mistaken for a new player of the same id.
  if (ctx.Players.empty() && ctx.Buffer.ConnectionCount() == 0) {
    ctx.Clients.NextPlayerId = 1;
    ctx.Clients.RefusedLogins.clear();
  }
  // Post-increment returns the current number and stores the next, e.g. 1 for the first player
  // after a reset, leaving 2.
  return static_cast<uint32_t>(ctx.Clients.NextPlayerId++);
}

void RemoveConnection(TEventContext& ctx, TConnectionKey connection) {
  if (connection == TConnectionKey::kNone) return;
  // Erasing a key that is not in the list changes nothing, so any connection can be passed here,
  // refused or not.
  std::erase(ctx.Clients.RefusedLogins, connection);
  ctx.Buffer.RemoveConnection(connection);
}

size_t PlayersInChannel(TEventContext& ctx, uint32_t channel_id) {
  size_t count = 0;
  // The comparison adds 1 per player in the channel and 0 otherwise.
  for (auto& player : ctx.Players) count += player->ChannelId == channel_id;
  return count;
}

size_t PlayersInChannelFamily(TEventContext& ctx, uint32_t channel_id) {
  size_t count = PlayersInChannel(ctx, channel_id);
  const TChannel* channel = ctx.Channels.FindChannel(channel_id);
  // Only a top-level channel (Parent -1) adds its children; an unknown id or a subchannel counts
  // just its own players. Example: top-level 5 with one player and child 7 with two gives 3.
  if (channel == nullptr || channel->Parent != -1) return count;
  for (const auto& child : ctx.Channels.List()) {
    if (child->Parent == static_cast<int32_t>(channel_id))
      count += PlayersInChannel(ctx, child->Id);
  }
  return count;
}

std::string MakeUniqueNick(TEventContext& ctx, std::string_view nick) {
  // Tries base1, base2, ... and returns the first that no player holds, comparing without case:
  // "Bob" with "Bob1" taken gives "Bob2".
  auto free_numbered = [&](const std::string& base) REQUIRES(ctx.Clients.Lock, ctx.Channels) {
    for (unsigned n = 1;; ++n) {
      std::string candidate = base + std::to_string(n);
      if (FindPlayerByNick(ctx, candidate) == nullptr) return candidate;
    }
  };
  std::string trimmed = Trim(nick);
  if (trimmed.empty()) return free_numbered("Guest");
  if (FindPlayerByNick(ctx, trimmed) == nullptr) return trimmed;
  std::string numbered = free_numbered(trimmed);
  // A nick holds 29 characters: a longer numbered nick would lose its number
  // when stored and clash with the nick it was made from.
  if (numbered.size() > TShortText::kMaxLength) return free_numbered("Guest");
  return numbered;
}

uint32_t TopLevelChannel(TEventContext& ctx, uint32_t channel_id) {
  const TChannel* channel = ctx.Channels.FindChannel(channel_id);
  // An unknown id or a channel with a negative Parent is its own top level; otherwise the parent
  // is returned directly, one level up.
  if (channel == nullptr || channel->Parent < 0) return channel_id;
  return static_cast<uint32_t>(channel->Parent);
}

bool CanSee(TEventContext& ctx, const TClientObject* a, const TClientObject* b) {
  // On a clan server this is true before the null checks, so even a null player sees everybody.
  if (ctx.Settings.ServerType & proto::kServerTypeClan) return true;
  if (a == nullptr || b == nullptr) return false;
  return TopLevelChannel(ctx, a->ChannelId) == TopLevelChannel(ctx, b->ChannelId);
}

}  // namespace halvane
