#include "voice/announce.h"

#include "channels/channels.h"
#include "common/little_endian.h"
#include "common/text.h"
#include "common/voice_protocol.h"
#include "common/wire_string.h"
#include "logging/log.h"
#include "voice/notify.h"
#include "voice/player_registry.h"
#include "voice/wire.h"

namespace halvane {

void AnnouncePlayerFlags(TEventContext& ctx, const TClientObject& player) {
  PacketPtr packet = NewNotification(proto::kPlayerFlagsChanged, 32);
  PutU32(packet->Data(), 24, player.PlayerId);
  PutU32(packet->Data(), 28, player.PlayerFlags);
  SendToWatchers(ctx, &player, *packet);
}

namespace {
void AnnouncePrivilege(TEventContext& ctx, int16_t code, const TClientObject& target,
                       uint8_t action, uint8_t bit, uint32_t by)
    REQUIRES(ctx.Clients.Lock, ctx.Channels) {
  PacketPtr packet = NewNotification(code, 34);
  PutU32(packet->Data(), 24, target.PlayerId);
  packet->Data()[28] = action;
  packet->Data()[29] = bit;
  PutU32(packet->Data(), 30, by);
  SendToWatchers(ctx, &target, *packet);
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
  PacketPtr packet = NewNotification(proto::kChannelFlagsChanged, 36);
  PutU32(packet->Data(), 24, channel.Id);
  PutU16(packet->Data(), 28, channel.Flags);
  PutU16(packet->Data(), 30, channel.Codec);
  PutU32(packet->Data(), 32, by);
  const bool moderated = channel.Flags & kChannelModerated;
  // Index loop: announcements send to the table, they never change it.
  for (size_t i = 0; i < ctx.Players.size(); ++i) {
    TClientObject& p = *ctx.Players[i];
    if (!CanSee(ctx, by_player, &p)) continue;
    SendTo(ctx, p, packet->Clone());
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

void AnnounceChannelChange(TEventContext& ctx, const TPacket& packet, uint32_t by) {
  SendToWatchers(ctx, FindPlayer(ctx, by), packet);
}

void AnnounceChannelsDeleted(TEventContext& ctx, const std::vector<std::string>& ids, uint32_t by) {
  for (const std::string& text : ids) {
    long long id = 0;
    if (!ParseInt(text, id)) continue;
    if (id > 32767) {
      // The field is 16 bits wide: the id goes out as its low 16 bits.
      LogFmt(lmtWarning, lmdAll, "UDP VOICE",
             "channel id %1 does not fit ChannelDeleted, sent as %2",
             {id, static_cast<int16_t>(id & 0xFFFF)});
    }
    PacketPtr packet = NewNotification(proto::kChannelDeleted, 30);
    PutU16(packet->Data(), 24, static_cast<uint16_t>(id & 0xFFFF));
    PutU32(packet->Data(), 26, by);
    SendToEach(ctx, *packet, [](const TClientObject&) { return true; });
  }
}

void AnnounceSwitch(TEventContext& ctx, TClientObject& player, uint32_t old_id, uint32_t new_id) {
  PacketPtr switched = NewNotification(proto::kPlayerSwitchedChannel, 38);
  PutU32(switched->Data(), 24, player.PlayerId);
  PutU32(switched->Data(), 28, old_id);
  PutU32(switched->Data(), 32, new_id);
  PutU16(switched->Data(), 36, player.ChannelPrivileges);

  if (!(ctx.Settings.ServerType & proto::kServerTypePublic)) {
    SendToEach(ctx, *switched, [](const TClientObject&) { return true; });
    return;
  }
  // Public server: the old channel loses sight of the player, the players who
  // can see its new place are told it arrived, and it learns whom it now sees.
  PacketPtr left = NewNotification(proto::kPlayerLeft, proto::kPlayerLeftSize);
  PutU32(left->Data(), 24, player.PlayerId);
  PutU16(left->Data(), 28, proto::kLeftOutOfSight);
  for (auto& p : ctx.Players) {
    if (p.get() == &player) {
      SendTo(ctx, *p, switched->Clone());
    } else if (p->ChannelId == old_id) {
      SendTo(ctx, *p, left->Clone());
    }
  }
  PacketPtr joined = NewNotification(proto::kPlayerJoined, proto::kPlayerJoinedSize);
  WritePlayerEntry(joined->Data(), 24, player);
  SendToEach(ctx, *joined, [&](const TClientObject& p) REQUIRES(ctx.Clients.Lock, ctx.Channels) {
    return &p != &player && CanSee(ctx, &player, &p);
  });
  SendPlayerList(ctx, player, proto::kVisiblePlayerList,
                 [&](const TClientObject& p) REQUIRES(ctx.Clients.Lock, ctx.Channels) {
                   return &p != &player && CanSee(ctx, &player, &p);
                 });
}

void RemovePlayer(TEventContext& ctx, TClientObject* player, uint16_t reason, uint32_t by,
                  std::string_view text) {
  if (player == nullptr || player->LeaveAnnounced) return;
  PacketPtr left = NewNotification(proto::kPlayerLeft, proto::kPlayerLeftSize);
  PutU32(left->Data(), 24, player->PlayerId);
  PutU16(left->Data(), 28, reason);
  PutU32(left->Data(), 30, by);
  WriteWireString(left->Data(), 34, 29, text);
  for (auto& p : ctx.Players) {
    if (!CanSee(ctx, player, p.get())) continue;
    const bool self = p.get() == player;
    if (self) p->LeaveAnnounced = true;
    SendTo(ctx, *p, left->Clone(), self);
  }
}

int CheckChannelJoin(TEventContext& ctx, uint32_t channel_id, std::string_view password) {
  const TChannel* channel = ctx.Channels.FindChannel(channel_id);
  if (channel == nullptr) return proto::kErrNoSuchChannel;
  const TChannel* reference = channel;
  if (channel->Parent >= 0) {
    if (const TChannel* parent = ctx.Channels.FindChannel(static_cast<uint32_t>(channel->Parent))) {
      reference = parent;
    }
  }
  if (!reference->Password.empty()) {
    if (password.empty()) return proto::kErrChannelPasswordRequired;
    if (reference->Password != password) return 1;
  }
  if (PlayersInChannel(ctx, channel_id) < channel->MaxUsers) return 0;
  return proto::kErrChannelFull;
}

}  // namespace halvane
