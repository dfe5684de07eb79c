#include "voice/player_commands.h"

#include <limits>
#include <string>

#include "channels/channels.h"
#include "common/little_endian.h"
#include "common/packets.h"
#include "common/voice_protocol.h"
#include "common/wire_string.h"
#include "persistence/user_store.h"
#include "transport/packet_buffers.h"
#include "voice/announce.h"
#include "voice/notify.h"
#include "voice/permissions.h"
#include "voice/player_registry.h"
#include "voice/wire.h"

namespace halvane {

namespace {

TClientObject* RequestedPlayer(TEventContext& ctx, const TPacket& request)
    REQUIRES(ctx.Clients.Lock, ctx.Channels) {
  return FindPlayer(ctx, GetU32(request.Data(), 24));
}

// Counters wider than their 32-bit field go out saturated.
uint32_t Saturated(int64_t value) {
  if (value < 0) return 0;
  if (value > std::numeric_limits<uint32_t>::max()) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(value);
}

// The privileges a player has in a channel when it enters it: none, or the
// stored ones of its account.
uint16_t StoredPrivileges(TEventContext& ctx, const TClientObject& player, uint32_t channel_id)
    REQUIRES(ctx.Clients.Lock, ctx.Channels) {
  if (!(player.PlayerPrivileges & kRegistered)) return 0;
  return ctx.Channels.GetUserPrivileges(channel_id, player.LogInName);
}

// The common part of 306 and 307: 24 player, 28 action, 29 bit number.
struct TPrivilegeRequest {
  TClientObject* Target = nullptr;
  uint8_t Action = 0;
  uint8_t Bit = 0;
};

// Reads the request and runs the tests both commands start with (no such
// player, moderator, a bit number the 16-bit fields have); false after an
// ErrorReply.
bool ReadPrivilegeRequest(TEventContext& ctx, TPacket& request, TPrivilegeRequest& r)
    REQUIRES(ctx.Clients.Lock, ctx.Channels) {
  r.Target = RequestedPlayer(ctx, request);
  r.Action = request.Data()[28];
  r.Bit = request.Data()[29];
  int16_t error = 0;
  if (r.Target == nullptr) {
    error = proto::kErrNoSuchPlayer;
  } else if (!IsModerator(*ctx.Current)) {
    error = proto::kErrModeratorRequired;
  } else if (r.Bit >= 16) {
    error = proto::kErrNoSuchPrivilegeBit;
  }
  if (error != 0) SendError(ctx, error, request);
  return error == 0;
}

}  // namespace

void HandleKickFromServer(TEventContext& ctx, TPacket& request) {
  TClientObject* target = RequestedPlayer(ctx, request);
  if (target == nullptr) return SendError(ctx, proto::kErrNoSuchPlayer, request);
  if (!IsModerator(*ctx.Current)) return SendError(ctx, proto::kErrModeratorRequired, request);
  RemovePlayer(ctx, target, proto::kLeftKicked, ctx.Current->PlayerId,
               ReadWireString(request.Data(), 28, 29));
}

void HandleKickFromChannel(TEventContext& ctx, TPacket& request) {
  TClientObject* target = RequestedPlayer(ctx, request);
  if (target == nullptr) return SendError(ctx, proto::kErrNoSuchPlayer, request);
  if (!IsModerator(*ctx.Current)) return SendError(ctx, proto::kErrModeratorRequired, request);
  const uint32_t default_id = static_cast<uint32_t>(ctx.Channels.DefaultChannelId());
  target->ChannelPrivileges = StoredPrivileges(ctx, *target, default_id);
  PacketPtr kicked = NewNotification(proto::kPlayerKickedFromChannel, 68);
  PutU32(kicked->Data(), 24, target->PlayerId);
  PutU32(kicked->Data(), 28, target->ChannelId);
  PutU32(kicked->Data(), 32, default_id);
  PutU16(kicked->Data(), 36, target->ChannelPrivileges);
  WriteWireString(kicked->Data(), 38, 29, ReadWireString(request.Data(), 28, 29));
  SendToWatchers(ctx, target, *kicked);  // seen from where it is now
  target->ChannelId = default_id;
}

void HandleSwitchChannel(TEventContext& ctx, TPacket& request) {
  TClientObject& sender = *ctx.Current;
  const uint32_t new_id = GetU32(request.Data(), 24);
  const TChannel* target = ctx.Channels.FindChannel(new_id);
  if (target == nullptr) return SendError(ctx, proto::kErrNoSuchChannel, request);
  if (!IsServerAdmin(sender)) {
    int r = CheckChannelJoin(ctx, new_id, ReadWireString(request.Data(), 28, 29));
    if (r < 0) return SendError(ctx, static_cast<int16_t>(r), request);
    if (r == 1) return SendChannelPasswordWrong(ctx, request, new_id);
  }
  const uint32_t old_id = sender.ChannelId;
  const TChannel* old_channel = ctx.Channels.FindChannel(old_id);
  sender.ChannelId = new_id;
  sender.PlayerFlags &= ~kVoiceRequested;

  // The family flag survives only a move inside one channel family.
  const int32_t old_parent = old_channel ? old_channel->Parent : -1;
  const bool same_family = old_parent == static_cast<int32_t>(new_id) ||
                           old_parent == target->Parent ||
                           target->Parent == static_cast<int32_t>(old_id);
  if (!same_family) sender.PlayerFlags &= ~kFamilyFlag;

  sender.ChannelPrivileges = StoredPrivileges(ctx, sender, new_id);
  if (sender.ChannelPrivileges & kAutoOperator) sender.ChannelPrivileges |= kOperator;
  if (sender.ChannelPrivileges & kAutoVoice) sender.ChannelPrivileges |= kVoice;

  AnnounceSwitch(ctx, sender, old_id, new_id);
  AnnouncePlayerFlags(ctx, sender);

  // An unregistered top-level channel goes away with its last listener.
  old_channel = ctx.Channels.FindChannel(old_id);
  if (old_channel != nullptr && (old_channel->Flags & kChannelUnregistered) &&
      old_channel->Parent == -1 && PlayersInChannelFamily(ctx, old_id) == 0) {
    if (ctx.Channels.DeleteChannel(old_id) == 0) {
      std::vector<std::string> ids = ctx.Channels.ChangedIds();
      AnnounceChannelsDeleted(ctx, ids, sender.PlayerId);
    }
  }
}

void HandleSetPlayerFlags(TEventContext& ctx, TPacket& request) {
  ctx.Current->PlayerFlags = GetU32(request.Data(), 24);
  AnnouncePlayerFlags(ctx, *ctx.Current);
}

void HandleRequestVoice(TEventContext& ctx, TPacket& request) {
  TClientObject& sender = *ctx.Current;
  const TChannel* channel = ctx.Channels.FindChannel(sender.ChannelId);
  if (channel != nullptr && !(channel->Flags & kChannelModerated)) {
    return SendError(ctx, proto::kErrNotModerated, request);
  }
  if (sender.PlayerFlags & kVoiceRequested) {
    return SendError(ctx, proto::kErrVoiceAlreadyRequested, request);
  }
  sender.PlayerFlags |= kVoiceRequested;
  PacketPtr voice_request = NewNotification(proto::kVoiceRequest, 58);
  PutU32(voice_request->Data(), 24, sender.PlayerId);
  WriteWireString(voice_request->Data(), 28, 29, ReadWireString(request.Data(), 24, 29));
  SendToWatchers(ctx, &sender, *voice_request);
}

void HandleSetChannelPrivilege(TEventContext& ctx, TPacket& request) {
  TPrivilegeRequest r;
  if (!ReadPrivilegeRequest(ctx, request, r)) return;
  TClientObject* target = r.Target;
  const uint8_t action = r.Action, bit = r.Bit;
  const uint16_t mask = static_cast<uint16_t>(1u << bit);
  if (action == proto::kGrantedByPlayer) {
    if (bit == 0 && (target->ChannelPrivileges & kChannelAdmin)) {
      return SendError(ctx, proto::kErrAlreadyChannelAdmin, request);
    }
    if (bit == 1 && (target->ChannelPrivileges & kOperator)) {
      return SendError(ctx, proto::kErrAlreadyOperator, request);
    }
    if (bit == 2 && (target->ChannelPrivileges & kVoice)) {
      return SendError(ctx, proto::kErrAlreadyVoice, request);
    }
  }
  const bool registered = target->PlayerPrivileges & kRegistered;
  if (!registered && (bit == 3 || bit == 4)) {
    return SendError(ctx, proto::kErrAutoOnlyRegistered, request);
  }

  if (action == proto::kGrantedByPlayer) target->ChannelPrivileges |= mask;
  if (action == proto::kRevokedByPlayer) target->ChannelPrivileges &= static_cast<uint16_t>(~mask);
  if (action == proto::kGrantedByPlayer && bit == 2 && (target->PlayerFlags & kVoiceRequested)) {
    target->PlayerFlags &= ~kVoiceRequested;
    AnnouncePlayerFlags(ctx, *target);
  }
  AnnounceChannelPrivilege(ctx, *target, action, bit, ctx.Current->PlayerId);
  // Stored before the automatic grants below: the account keeps AutoOperator,
  // not the Operator it brings.
  if (registered) {
    ctx.Channels.SetUserPrivileges(target->ChannelId, target->LogInName, target->ChannelPrivileges);
  }
  if (action == proto::kGrantedByPlayer && bit == 3) {
    target->ChannelPrivileges |= kOperator;
    AnnounceChannelPrivilege(ctx, *target, proto::kGrantedByServer, 1, 0);
  }
  if (action == proto::kGrantedByPlayer && bit == 4) {
    target->ChannelPrivileges |= kVoice;
    AnnounceChannelPrivilege(ctx, *target, proto::kGrantedByServer, 2, 0);
  }
}

void HandleSetPlayerPrivilege(TEventContext& ctx, TPacket& request) {
  TPrivilegeRequest r;
  if (!ReadPrivilegeRequest(ctx, request, r)) return;
  TClientObject* target = r.Target;
  const uint8_t action = r.Action, bit = r.Bit;
  const uint16_t mask = static_cast<uint16_t>(1u << bit);
  const uint32_t by = ctx.Current->PlayerId;
  if (action == proto::kGrantedByPlayer) target->PlayerPrivileges |= mask;
  if (action == proto::kRevokedByPlayer) target->PlayerPrivileges &= static_cast<uint16_t>(~mask);

  TFreeBase* db = ctx.Server.Database;
  if (bit == 2 && action == proto::kRevokedByPlayer) {
    target->PlayerPrivileges &= static_cast<uint16_t>(~kServerAdmin);
    AnnouncePlayerPrivilege(ctx, *target, proto::kRevokedByServer, 0, by);
    if (db != nullptr) DeleteUser(*db, target->LogInName, ctx.Server.ServerKey);
  } else if (db != nullptr) {
    WriteUser(*db, *target, ctx.Server.ServerKey);
  }
  AnnouncePlayerPrivilege(ctx, *target, action, bit, by);
}

void HandleRegisterSelf(TEventContext& ctx, TPacket& request) {
  TClientObject& sender = *ctx.Current;
  if (sender.PlayerPrivileges & kRegistered) {
    return SendError(ctx, proto::kErrAlreadyRegistered, request);
  }
  if (!(ctx.Settings.ServerFlags & proto::kServerFlagAnyoneMayRegister) &&
      !(sender.PlayerPrivileges & kAllowRegistration)) {
    return SendError(ctx, proto::kErrRegistrationNotAllowed, request);
  }
  sender.LogInName = ReadWireString(request.Data(), 24, 29);
  sender.LogInPassWord = ReadWireString(request.Data(), 54, 29);
  sender.RegisteredBy = sender.LogInName;
  TFreeBase* db = ctx.Server.Database;
  if (db == nullptr || !AddUser(*db, sender, ctx.Server.ServerKey)) {
    return SendError(ctx, proto::kErrAccountNotStored, request);
  }
  sender.PlayerPrivileges |= kRegistered;
  sender.PlayerPrivileges &= static_cast<uint16_t>(~kAllowRegistration);
  AnnouncePlayerPrivilege(ctx, sender, proto::kGrantedByServer, 2, 0);
}

void HandleCreateAccount(TEventContext& ctx, TPacket& request) {
  TClientObject& sender = *ctx.Current;
  if (!IsServerAdmin(sender)) return SendError(ctx, proto::kErrServerAdminRequired, request);
  TClientObject account;
  account.LogInName = ReadWireString(request.Data(), 24, 29);
  account.LogInPassWord = ReadWireString(request.Data(), 54, 29);
  account.RegisteredBy = sender.LogInName;
  account.PlayerPrivileges = request.Data()[84] != 0 ? kServerAdmin : 0;
  TFreeBase* db = ctx.Server.Database;
  if (db == nullptr || !AddUser(*db, account, ctx.Server.ServerKey)) {
    return SendError(ctx, proto::kErrAccountNotStored, request);
  }
  SendTo(ctx, sender, NewNotification(proto::kAccountCreated, kCommandHeaderSize));
}

void HandleGetPlayerInfo(TEventContext& ctx, TPacket& request) {
  const TClientObject* player = RequestedPlayer(ctx, request);
  if (player == nullptr) return SendError(ctx, proto::kErrNoSuchPlayer, request);
  TConnectionStats stats;
  ctx.Buffer.GetConnectionStats(player->PlayerId, stats);
  const TDateTime now = NowDateTime();
  const bool admin = IsServerAdmin(*ctx.Current);

  PacketPtr info = NewNotification(proto::kPlayerInfo, 164);
  uint8_t* p = info->Data();
  PutU32(p, 24, player->PlayerId);
  PutU32(p, 28, static_cast<uint32_t>(SecondsBetween(player->LoginTime, now)));
  PutU16(p, 32, stats.PacketLoss);
  PutU16(p, 34, stats.AveragePing);
  PutU32(p, 36, static_cast<uint32_t>(SecondsBetween(player->LastActivity, now)));
  for (size_t i = 0; i < 4; ++i) PutU16(p, 40 + 2 * i, player->ClientVersion[i]);
  PutU32(p, 48, stats.PacketsSent);
  PutU32(p, 52, stats.BytesSent);
  PutU32(p, 56, stats.PacketsReceived);
  PutU32(p, 60, stats.BytesReceived);
  // The address of a player is for server administrators only.
  WriteWireString(p, 64, 29, admin ? stats.PeerIP : std::string());
  PutU16(p, 94, admin ? stats.PeerPort : 0);
  WriteWireString(p, 96, 29, player->LogInName);
  PutU32(p, 126, player->ChannelId);
  PutU16(p, 130, player->ChannelPrivileges);
  PutU16(p, 132, player->PlayerPrivileges);
  WriteWireString(p, 134, 29, player->ClientPlatform);
  SendTo(ctx, *ctx.Current, std::move(info));
}

void HandleGetServerInfo(TEventContext& ctx, TPacket& /*request*/) {
  const TServerSettings& s = ctx.Settings;
  const TBufferStats stats = ctx.Buffer.GetBufferStats();
  PacketPtr info = NewNotification(proto::kServerInfo, 56);
  uint8_t* p = info->Data();
  PutU32(p, 24, static_cast<uint32_t>(SecondsBetween(ctx.Server.StartTime, NowDateTime())));
  PutU16(p, 28, s.VersionMajor);
  PutU16(p, 30, s.VersionMinor);
  PutU16(p, 32, s.VersionRelease);
  PutU16(p, 34, s.VersionBuild);
  PutU16(p, 36, s.ServerType);
  PutU16(p, 38, s.ServerFlags);
  PutU32(p, 40, stats.PacketsSent);
  PutU32(p, 44, Saturated(stats.BytesSent));
  PutU32(p, 48, stats.PacketsReceived);
  PutU32(p, 52, Saturated(stats.BytesReceived));
  SendTo(ctx, *ctx.Current, std::move(info));
}

void HandleSendTextMessage(TEventContext& ctx, TPacket& request) {
  const int32_t target = GetI32(request.Data(), 284);
  if (target >= 0 && ctx.Channels.FindChannel(static_cast<uint32_t>(target)) == nullptr) {
    return SendError(ctx, proto::kErrNoSuchChannel, request);
  }
  PacketPtr message = NewNotification(proto::kTextMessage, 314);
  WriteWireString(message->Data(), 24, 255, ReadWireString(request.Data(), 24, 255));
  PutU32(message->Data(), 280, GetU32(request.Data(), 280));
  WriteWireString(message->Data(), 284, 29, ctx.Current->NickName);
  SendToEach(ctx, *message, [&](const TClientObject& p) {
    return target < 0 || p.ChannelId == static_cast<uint32_t>(target);
  });
}

}  // namespace halvane
