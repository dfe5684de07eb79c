/*
 * Builds the server's announcements about players and channels and sends them. Each function
 * encodes one message and hands it to the send helpers, which pick recipients by visibility
 * through CanSee or SendToWatchers, or send to all. AnnounceChannelFlags also strips channel
 * rights from members and announces each loss. RemovePlayer and KickFromServer use LeaveAnnounced
 * to skip a leave already announced, and CheckChannelJoin decides whether a join may go ahead.
 * Functions marked REQUIRES expect the caller to hold the client lock and the channels.
 */
#include "voice/announce.h"

#include "channels/channels.h"
#include "common/text.h"
#include "logging/log.h"
#include "protocol/login_messages.h"
#include "protocol/message.h"
#include "protocol/player_messages.h"
#include "voice/entries.h"
#include "voice/player_registry.h"
#include "voice/send_to.h"

namespace halvane {

void AnnouncePlayerFlags(TEventContext& ctx, const TClientObject& player) {
  SendToWatchers(ctx, &player, *Encode(TPlayerFlagsChanged{player.PlayerId, player.PlayerFlags}));
}

namespace {
// Shared by the channel and player privilege announcements: code picks the message type, and
// watchers of the target receive it.
void AnnouncePrivilege(TEventContext& ctx, int16_t code, const TClientObject& target,
                       uint8_t action, uint8_t bit, uint32_t by)
    REQUIRES(ctx.Clients.Lock, ctx.Channels) {
  SendToWatchers(ctx, &target, *Encode(TPrivilegeChanged{code, target.PlayerId, action, bit, by}));
}
}  // namespace

void AnnounceChannelPrivilege(TEventContext& ctx, const TClientObject& target, uint8_t action,
                              uint8_t bit, uint32_t by) {
  AnnouncePrivilege(ctx, proto::kChannelPrivilegeChanged, target, action, bit, by);
}

void AnnouncePlayerPrivilege(TEventContext& ctx, const TClientObject& target, uint8_t action,
                             uint8_t bit, uint32_t by) {
  AnnouncePrivilege(ctx, proto::kPlayerPrivilegeChanged, target, action, bit, by);
}

void AnnounceChannelFlags(TEventContext& ctx, const TChannel& channel, uint32_t by) {
  const TClientObject* by_player = FindPlayer(ctx, by);
  // The message is encoded once and every recipient gets its own Clone; the player named by `by`
  // decides, through CanSee, who is told.
  PacketPtr packet = Encode(TChannelFlagsChanged{channel.Id, channel.Flags, channel.Codec, by});
  const bool moderated = channel.Flags & kChannelModerated;
  // Index loop: announcements send to the table, they never change it.
  for (size_t i = 0; i < ctx.Players.size(); ++i) {
    TClientObject& p = *ctx.Players[i];
    if (!CanSee(ctx, by_player, &p)) continue;
    SendTo(ctx, p, packet->Clone());
    // Only members of this channel, and only when it is not moderated, lose a pending voice
    // request, operator and voice; each loss is announced separately, with kRevokedByServer and by
    // 0.
    if (p.ChannelId != channel.Id || moderated) continue;
    if (p.PlayerFlags & kVoiceRequested) {
      p.PlayerFlags &= ~kVoiceRequested;
      AnnouncePlayerFlags(ctx, p);
    }
    if (p.ChannelPrivileges & kOperator) {
      p.ChannelPrivileges &= ~kOperator;
      AnnounceChannelPrivilege(ctx, p, proto::kRevokedByServer, 1, 0);
    }
    if (p.ChannelPrivileges & kVoice) {
      p.ChannelPrivileges &= ~kVoice;
      AnnounceChannelPrivilege(ctx, p, proto::kRevokedByServer, 2, 0);
    }
  }
}

namespace {
template <class M>
void AnnounceChange(TEventContext& ctx, const M& change) REQUIRES(ctx.Clients.Lock, ctx.Channels) {
  // The player found by change.By decides which watchers get the change.
  SendToWatchers(ctx, FindPlayer(ctx, change.By), *Encode(change));
}
}  // namespace

void AnnounceChannelChange(TEventContext& ctx, const TChannelTextChanged& change) {
  AnnounceChange(ctx, change);
}

void AnnounceChannelChange(TEventContext& ctx, const TChannelDescriptionChanged& change) {
  AnnounceChange(ctx, change);
}

void AnnounceChannelChange(TEventContext& ctx, const TChannelValueChanged& change) {
  AnnounceChange(ctx, change);
}

void AnnounceChannelsDeleted(TEventContext& ctx, const std::vector<std::string>& ids, uint32_t by) {
  for (const std::string& text : ids) {
    long long id = 0;
    if (!ParseInt(text, id)) continue;
    // Example: id 40000 masks to 40000 and casts to -25536, which is the value that goes out, with
    // the warning below.
    const auto wire_id = static_cast<int16_t>(id & 0xFFFF);
    if (id > 32767) {
      // The field is 16 bits wide: the id goes out as its low 16 bits.
      LogFmt(lmtWarning, lmdAll, "UDP VOICE",
             "channel id %1 does not fit ChannelDeleted, sent as %2", {id, wire_id});
    }
    SendToAll(ctx, *Encode(TChannelDeleted{wire_id, by}));
  }
}

void AnnounceSwitch(TEventContext& ctx, TClientObject& player, uint32_t old_id, uint32_t new_id) {
  PacketPtr switched =
      Encode(TPlayerSwitchedChannel{player.PlayerId, old_id, new_id, player.ChannelPrivileges});

  // On a server that is not public, every player gets the switch message and nothing else is sent.
  if (!(ctx.Settings.ServerType & proto::kServerTypePublic)) {
    SendToAll(ctx, *switched);
    return;
  }
  // Public server: the old channel loses sight of the player, the players who
  // can see its new place are told it arrived, and it learns whom it now sees.
  PacketPtr left = Encode(TPlayerLeft{player.PlayerId, proto::kLeftOutOfSight, 0, ""});
  // Only the moving player gets the switch message here; others in its old channel get a left
  // message instead.
  for (auto& p : ctx.Players) {
    if (p.get() == &player) {
      SendTo(ctx, *p, switched->Clone());
    } else if (p->ChannelId == old_id) {
      SendTo(ctx, *p, left->Clone());
    }
  }
  auto others_in_sight = [&](const TClientObject& p) REQUIRES(ctx.Clients.Lock, ctx.Channels) {
    return &p != &player && CanSee(ctx, &player, &p);
  };
  // Players who can now see the moving player are told it joined, and it gets the list of those
  // same players.
  SendToEach(ctx, *Encode(TPlayerJoined{PlayerEntry(player)}), others_in_sight);
  SendPlayerList(ctx, player, proto::kVisiblePlayerList, others_in_sight);
}

void RemovePlayer(TEventContext& ctx, TClientObject* player, uint16_t reason, uint32_t by,
                  std::string_view text) {
  // A null player, or one whose leave was already announced, sends nothing.
  if (player == nullptr || player->LeaveAnnounced) return;
  PacketPtr left = Encode(TPlayerLeft{player->PlayerId, reason, by, std::string(text)});
  for (auto& p : ctx.Players) {
    if (!CanSee(ctx, player, p.get())) continue;
    const bool self = p.get() == player;
    // The player's own copy marks the leave as announced, so later calls to this function and to
    // KickFromServer skip it.
    if (self) p->LeaveAnnounced = true;
    SendTo(ctx, *p, left->Clone(), self);
  }
}

void KickFromServer(TEventContext& ctx, TClientObject& target, uint32_t by,
                    std::string_view by_name, std::string_view reason) {
  // Checked first, so a second kick neither resends the leave nor logs again.
  if (target.LeaveAnnounced) return;
  RemovePlayer(ctx, &target, proto::kLeftKicked, by, reason);
  // Nicks, names and the reason come from players: no control character
  // reaches the log, and the reason is logged as it was sent (29 characters).
  ctx.LogLines.push_back(FormatLogMessage(
      "player %1 (id %2, login %3) kicked from the server by %4: %5",
      {WithoutControlCharacters(target.NickName.str()), target.PlayerId,
       target.LogInName.empty() ? std::string("none")
                                : WithoutControlCharacters(target.LogInName.str()),
       WithoutControlCharacters(by_name), WithoutControlCharacters(CutTo(reason, 29))}));
}

// Answers 0 when the join may go ahead, 1 for a wrong password, or a protocol error code. Checks
// run in the order existence, password, capacity, so a full channel with a wrong password reports
// the password.
int CheckChannelJoin(TEventContext& ctx, uint32_t channel_id, std::string_view password) {
  const TChannel* channel = ctx.Channels.FindChannel(channel_id);
  if (channel == nullptr) return proto::kErrNoSuchChannel;
  const TChannel* reference = channel;
  // A subchannel takes its parent's password; if the parent is not found, the channel's own
  // password applies.
  if (channel->Parent >= 0) {
    if (const TChannel* parent = ctx.Channels.FindChannel(static_cast<uint32_t>(channel->Parent))) {
      reference = parent;
    }
  }
  if (!reference->Password.empty()) {
    if (password.empty()) return proto::kErrChannelPasswordRequired;
    if (reference->Password != password) return 1;
  }
  // Capacity counts this channel itself, not its parent.
  if (PlayersInChannel(ctx, channel_id) < channel->MaxUsers) return 0;
  return proto::kErrChannelFull;
}

}  // namespace halvane
