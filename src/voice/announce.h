#pragma once
// Announcements that several handlers share: flag and privilege changes,
// channel changes, channel switches, players leaving, and the test whether a
// player may enter a channel. Each REQUIRES the event's player-list and
// channel locks (TEventContext).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "channels/channel.h"
#include "common/thread_annotations.h"
#include "protocol/channel_messages.h"
#include "voice/event_context.h"

namespace halvane {

// PlayerFlagsChanged (104) about `player` to everybody who can see it.
void AnnouncePlayerFlags(TEventContext& ctx, const TClientObject& player)
    REQUIRES(ctx.Clients.Lock, ctx.Channels);
// ChannelPrivilegeChanged (106) / PlayerPrivilegeChanged (107) about `target`.
void AnnounceChannelPrivilege(TEventContext& ctx, const TClientObject& target, uint8_t action,
                              uint8_t bit, uint32_t by) REQUIRES(ctx.Clients.Lock, ctx.Channels);
void AnnouncePlayerPrivilege(TEventContext& ctx, const TClientObject& target, uint8_t action,
                             uint8_t bit, uint32_t by) REQUIRES(ctx.Clients.Lock, ctx.Channels);

// ChannelFlagsChanged (113) to everybody who can see `by`; in a channel that
// is not moderated, the listeners in it lose VoiceRequested, Operator and
// Voice, each with its own announcement.
void AnnounceChannelFlags(TEventContext& ctx, const TChannel& channel, uint32_t by)
    REQUIRES(ctx.Clients.Lock, ctx.Channels);
// A channel change (111, 112, 114, 116, 117) to everybody who can see the
// player named by its By field; with no such player only a clan server
// delivers it.
void AnnounceChannelChange(TEventContext& ctx, const TChannelTextChanged& change)
    REQUIRES(ctx.Clients.Lock, ctx.Channels);
void AnnounceChannelChange(TEventContext& ctx, const TChannelDescriptionChanged& change)
    REQUIRES(ctx.Clients.Lock, ctx.Channels);
void AnnounceChannelChange(TEventContext& ctx, const TChannelValueChanged& change)
    REQUIRES(ctx.Clients.Lock, ctx.Channels);
// ChannelDeleted (115) for each id, in order, to all players.
void AnnounceChannelsDeleted(TEventContext& ctx, const std::vector<std::string>& ids, uint32_t by)
    REQUIRES(ctx.Clients.Lock, ctx.Channels);
// The news of `player` moving from channel `old_id` to `new_id`.
void AnnounceSwitch(TEventContext& ctx, TClientObject& player, uint32_t old_id, uint32_t new_id)
    REQUIRES(ctx.Clients.Lock, ctx.Channels);

// Announces PlayerLeft once per player; the leaving player's own copy closes
// its connection once delivered. Does not take the player out of the table.
void RemovePlayer(TEventContext& ctx, TClientObject* player, uint16_t reason, uint32_t by,
                  std::string_view text) REQUIRES(ctx.Clients.Lock, ctx.Channels);

// Removes `target` from the server as a kick does, whoever kicks: PlayerLeft
// with reason 2 (kicked), by `by` (the kicking player's id, 0 for the
// administration), with `reason`; the target's connection closes once its
// copy is delivered. Adds the log line that records who kicked whom, naming
// the kicker as `by_name`, to ctx.LogLines.
void KickFromServer(TEventContext& ctx, TClientObject& target, uint32_t by,
                    std::string_view by_name, std::string_view reason)
    REQUIRES(ctx.Clients.Lock, ctx.Channels);

// 0 when the channel may be entered with `password`; -102 no such channel,
// -110 password required, 1 wrong password, -113 channel full. A subchannel
// is guarded by its parent's password.
int CheckChannelJoin(TEventContext& ctx, uint32_t channel_id, std::string_view password)
    REQUIRES(ctx.Clients.Lock, ctx.Channels);

}  // namespace halvane
