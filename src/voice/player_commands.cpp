/*
 * Handles the player commands for the sender in ctx.Current: each one checks the target and the
 * sender's rights, answers a failed check with SendError, and otherwise changes the player records
 * in ctx.Players. The changes are then made known through the Announce functions, SendToWatchers
 * or SendToEach. Privilege commands first pass the shared PrivilegeTarget tests, then split into
 * channel or player privileges. Channel privileges are rebuilt from the account's stored ones
 * whenever a player lands in another channel. Account changes are written to the database when one
 * is configured.
 */
#include "voice/player_commands.h"

#include <string>

#include "channels/channels.h"
#include "common/saturate.h"
#include "persistence/user_store.h"
#include "protocol/message.h"
#include "transport/packet_buffers.h"
#include "voice/announce.h"
#include "voice/permissions.h"
#include "voice/player_registry.h"
#include "voice/send_to.h"

namespace halvane {

namespace {

// The privileges a player has in a channel when it enters it: none, or the
// stored ones of its account.
uint16_t StoredPrivileges(TEventContext& ctx, const TClientObject& player, uint32_t channel_id)
    REQUIRES(ctx.Clients.Lock, ctx.Channels) {
  // Unregistered players keep nothing between channels, so they enter every channel with no
  // privileges.
  if (!(player.PlayerPrivileges & kRegistered)) return 0;
  return ctx.Channels.GetUserPrivileges(channel_id, player.LogInName);
}

// The target of 306 and 307 after the tests both commands start with (no
// such player, moderator, a bit number the 16-bit fields have); null after
// an ErrorReply.
TClientObject* PrivilegeTarget(TEventContext& ctx, const TSetPrivilege& request)
    REQUIRES(ctx.Clients.Lock, ctx.Channels) {
  // The tests run in a fixed order, so a missing target is reported even to a non-moderator. The
  // bit limit keeps the mask inside 16 bits; for example, bit 16 would give 1u << 16, which
  // becomes 0 when cast to uint16_t.
  TClientObject* target = FindPlayer(ctx, request.PlayerId);
  int16_t error = 0;
  if (target == nullptr) {
    error = proto::kErrNoSuchPlayer;
  } else if (!IsModerator(*ctx.Current)) {
    error = proto::kErrModeratorRequired;
  } else if (request.Bit >= 16) {
    error = proto::kErrNoSuchPrivilegeBit;
  }
  if (error == 0) return target;
  SendError(ctx, error);
  return nullptr;
}

void SetChannelPrivilege(TEventContext& ctx, TClientObject& target, uint8_t action, uint8_t bit)
    REQUIRES(ctx.Clients.Lock, ctx.Channels) {
  // For example, bit 3 gives mask 0x0008.
  const uint16_t mask = static_cast<uint16_t>(1u << bit);
  if (action == proto::kGrantedByPlayer) {
    // Bits 0, 1 and 2 stand for channel admin, operator and voice here; granting one the target
    // already holds is refused.
    if (bit == 0 && (target.ChannelPrivileges & kChannelAdmin)) {
      return SendError(ctx, proto::kErrAlreadyChannelAdmin);
    }
    if (bit == 1 && (target.ChannelPrivileges & kOperator)) {
      return SendError(ctx, proto::kErrAlreadyOperator);
    }
    if (bit == 2 && (target.ChannelPrivileges & kVoice)) {
      return SendError(ctx, proto::kErrAlreadyVoice);
    }
  }
  const bool registered = target.PlayerPrivileges & kRegistered;
  // Bits 3 and 4 (the automatic grants) are refused for unregistered targets, whether granted or
  // revoked, because they can only be kept on an account.
  if (!registered && (bit == 3 || bit == 4)) return SendError(ctx, proto::kErrAutoOnlyRegistered);

  if (action == proto::kGrantedByPlayer) target.ChannelPrivileges |= mask;
  if (action == proto::kRevokedByPlayer) target.ChannelPrivileges &= static_cast<uint16_t>(~mask);
  // Granting voice answers a pending voice request, so that flag is cleared and announced.
  if (action == proto::kGrantedByPlayer && bit == 2 && (target.PlayerFlags & kVoiceRequested)) {
    target.PlayerFlags &= ~kVoiceRequested;
    AnnouncePlayerFlags(ctx, target);
  }
  AnnounceChannelPrivilege(ctx, target, action, bit, ctx.Current->PlayerId);
  // Stored before the automatic grants below: the account keeps AutoOperator,
  // not the Operator it brings.
  if (registered) {
    ctx.Channels.SetUserPrivileges(target.ChannelId, target.LogInName, target.ChannelPrivileges);
  }
  // The automatic grants also give their privilege at once, and these are announced as granted by
  // the server (actor 0): bit 3 brings operator (bit 1) and bit 4 brings voice (bit 2).
  if (action == proto::kGrantedByPlayer && bit == 3) {
    target.ChannelPrivileges |= kOperator;
    AnnounceChannelPrivilege(ctx, target, proto::kGrantedByServer, 1, 0);
  }
  if (action == proto::kGrantedByPlayer && bit == 4) {
    target.ChannelPrivileges |= kVoice;
    AnnounceChannelPrivilege(ctx, target, proto::kGrantedByServer, 2, 0);
  }
}

void SetPlayerPrivilege(TEventContext& ctx, TClientObject& target, uint8_t action, uint8_t bit)
    REQUIRES(ctx.Clients.Lock, ctx.Channels) {
  const uint16_t mask = static_cast<uint16_t>(1u << bit);
  const uint32_t by = ctx.Current->PlayerId;
  // Any action other than grant or revoke leaves the privileges as they are.
  if (action == proto::kGrantedByPlayer) target.PlayerPrivileges |= mask;
  if (action == proto::kRevokedByPlayer) target.PlayerPrivileges &= static_cast<uint16_t>(~mask);

  TFreeBase* db = ctx.Server.Database;
  // Revoking bit 2 also strips server admin, announced as a server revoke of bit 0, and deletes
  // the stored account. Every other change rewrites the account instead. The announcement of the
  // requested change comes last.
  if (bit == 2 && action == proto::kRevokedByPlayer) {
    target.PlayerPrivileges &= static_cast<uint16_t>(~kServerAdmin);
    AnnouncePlayerPrivilege(ctx, target, proto::kRevokedByServer, 0, by);
    if (db != nullptr) DeleteUser(*db, target.LogInName, ctx.Server.ServerKey);
  } else if (db != nullptr) {
    WriteUser(*db, target, ctx.Server.ServerKey);
  }
  AnnouncePlayerPrivilege(ctx, target, action, bit, by);
}

}  // namespace

void HandleKick(TEventContext& ctx, const TKick& request) {
  TClientObject* target = FindPlayer(ctx, request.PlayerId);
  if (target == nullptr) return SendError(ctx, proto::kErrNoSuchPlayer);
  if (!IsModerator(*ctx.Current)) return SendError(ctx, proto::kErrModeratorRequired);
  // A kick from the server is handed to KickFromServer, with the sender's nickname as the text.
  if (request.Code == proto::kKickFromServer) {
    return KickFromServer(ctx, *target, ctx.Current->PlayerId,
                          "player " + ctx.Current->NickName.str(), request.Reason);
  }
  // A channel kick sends the target to the default channel, with that channel's stored privileges
  // in place of its current ones.
  const uint32_t default_id = static_cast<uint32_t>(ctx.Channels.DefaultChannelId());
  target->ChannelPrivileges = StoredPrivileges(ctx, *target, default_id);
  // Seen from where it is now.
  SendToWatchers(ctx, target,
                 *Encode(TPlayerKickedFromChannel{target->PlayerId, target->ChannelId, default_id,
                                                  target->ChannelPrivileges, request.Reason}));
  target->ChannelId = default_id;
}

void HandleSwitchChannel(TEventContext& ctx, const TSwitchChannel& request) {
  TClientObject& sender = *ctx.Current;
  const uint32_t new_id = request.ChannelId;
  const TChannel* target = ctx.Channels.FindChannel(new_id);
  if (target == nullptr) return SendError(ctx, proto::kErrNoSuchChannel);
  // Server admins skip the join checks. CheckChannelJoin returns a negative value as the error
  // code to send, and 1 for a wrong password; any other value lets the switch go ahead.
  if (!IsServerAdmin(sender)) {
    int r = CheckChannelJoin(ctx, new_id, request.Password);
    if (r < 0) return SendError(ctx, static_cast<int16_t>(r));
    if (r == 1) return SendChannelPasswordWrong(ctx, new_id);
  }
  const uint32_t old_id = sender.ChannelId;
  const TChannel* old_channel = ctx.Channels.FindChannel(old_id);
  sender.ChannelId = new_id;
  sender.PlayerFlags &= ~kVoiceRequested;

  // The family flag survives only a move inside one channel family.
  const int32_t old_parent = old_channel ? old_channel->Parent : -1;
  // For example, if channel 7 has parent 3, then a move from 7 to 3, a move from 3 to 7, and a
  // move from 7 to another child of 3 each keep the family flag.
  const bool same_family = old_parent == static_cast<int32_t>(new_id) ||
                           old_parent == target->Parent ||
                           target->Parent == static_cast<int32_t>(old_id);
  if (!same_family) sender.PlayerFlags &= ~kFamilyFlag;

  // The new channel's stored privileges replace the old ones, and the automatic bits add operator
  // or voice on top.
  sender.ChannelPrivileges = StoredPrivileges(ctx, sender, new_id);
  if (sender.ChannelPrivileges & kAutoOperator) sender.ChannelPrivileges |= kOperator;
  if (sender.ChannelPrivileges & kAutoVoice) sender.ChannelPrivileges |= kVoice;

  AnnounceSwitch(ctx, sender, old_id, new_id);
  AnnouncePlayerFlags(ctx, sender);

  // An unregistered top-level channel goes away with its last listener.
  old_channel = ctx.Channels.FindChannel(old_id);
  // The sender's ChannelId already names the new channel here, so the sender does not keep the old
  // one alive. Only an unregistered, top-level channel with nobody left in it or its subchannels
  // is deleted.
  if (old_channel != nullptr && (old_channel->Flags & kChannelUnregistered) &&
      old_channel->Parent == -1 && PlayersInChannelFamily(ctx, old_id) == 0) {
    // A result of 0 is taken as a deletion; the ids the channel store reports as changed are
    // announced, with the sender as the actor.
    if (ctx.Channels.DeleteChannel(old_id) == 0) {
      std::vector<std::string> ids = ctx.Channels.ChangedIds();
      AnnounceChannelsDeleted(ctx, ids, sender.PlayerId);
    }
  }
}

void HandleSetPlayerFlags(TEventContext& ctx, const TSetPlayerFlags& request) {
  // The whole flag word is replaced, so any flag the request leaves out, such as a pending voice
  // request, is cleared.
  ctx.Current->PlayerFlags = request.Flags;
  AnnouncePlayerFlags(ctx, *ctx.Current);
}

void HandleRequestVoice(TEventContext& ctx, const TRequestVoice& request) {
  TClientObject& sender = *ctx.Current;
  const TChannel* channel = ctx.Channels.FindChannel(sender.ChannelId);
  // A voice request is refused only in a known channel that is not moderated; a channel that
  // cannot be found does not block it.
  if (channel != nullptr && !(channel->Flags & kChannelModerated)) {
    return SendError(ctx, proto::kErrNotModerated);
  }
  if (sender.PlayerFlags & kVoiceRequested) {
    return SendError(ctx, proto::kErrVoiceAlreadyRequested);
  }
  // The flag stops repeat requests until a voice grant or a channel switch clears it.
  sender.PlayerFlags |= kVoiceRequested;
  SendToWatchers(ctx, &sender, *Encode(TVoiceRequest{sender.PlayerId, request.Text}));
}

void HandleSetPrivilege(TEventContext& ctx, const TSetPrivilege& request) {
  TClientObject* target = PrivilegeTarget(ctx, request);
  if (target == nullptr) return;
  // Code 306 changes a channel privilege; any other code changes a player privilege.
  if (request.Code == proto::kSetChannelPrivilege) {
    SetChannelPrivilege(ctx, *target, request.Action, request.Bit);
  } else {
    SetPlayerPrivilege(ctx, *target, request.Action, request.Bit);
  }
}

void HandleRegisterSelf(TEventContext& ctx, const TRegisterSelf& request) {
  TClientObject& sender = *ctx.Current;
  if (sender.PlayerPrivileges & kRegistered) return SendError(ctx, proto::kErrAlreadyRegistered);
  // Self-registration is allowed when the server lets anyone register, or when the player holds
  // kAllowRegistration.
  if (!(ctx.Settings.ServerFlags & proto::kServerFlagAnyoneMayRegister) &&
      !(sender.PlayerPrivileges & kAllowRegistration)) {
    return SendError(ctx, proto::kErrRegistrationNotAllowed);
  }
  sender.LogInName = request.LogInName;
  sender.LogInPassWord = request.Password;
  sender.RegisteredBy = sender.LogInName;
  TFreeBase* db = ctx.Server.Database;
  if (db == nullptr || !AddUser(*db, sender, ctx.Server.ServerKey)) {
    return SendError(ctx, proto::kErrAccountNotStored);
  }
  // kAllowRegistration is cleared after use, and the registration is announced as bit 2 granted by
  // the server.
  sender.PlayerPrivileges |= kRegistered;
  sender.PlayerPrivileges &= static_cast<uint16_t>(~kAllowRegistration);
  AnnouncePlayerPrivilege(ctx, sender, proto::kGrantedByServer, 2, 0);
}

void HandleCreateAccount(TEventContext& ctx, const TCreateAccount& request) {
  TClientObject& sender = *ctx.Current;
  if (!IsServerAdmin(sender)) return SendError(ctx, proto::kErrServerAdminRequired);
  // A detached record, used only to build the stored account; it never joins the player table.
  TClientObject account;
  account.LogInName = request.LogInName;
  account.LogInPassWord = request.Password;
  account.RegisteredBy = sender.LogInName;
  account.PlayerPrivileges = request.ServerAdmin ? kServerAdmin : 0;
  TFreeBase* db = ctx.Server.Database;
  if (db == nullptr || !AddUser(*db, account, ctx.Server.ServerKey)) {
    return SendError(ctx, proto::kErrAccountNotStored);
  }
  SendTo(ctx, sender, Encode(THeaderOnly{proto::kAccountCreated}));
}

void HandleGetPlayerInfo(TEventContext& ctx, const TGetPlayerInfo& request) {
  const TClientObject* player = FindPlayer(ctx, request.PlayerId);
  if (player == nullptr) return SendError(ctx, proto::kErrNoSuchPlayer);
  TConnectionStats stats;
  // The connection statistics are looked up by player id, the key the buffer was given at login.
  ctx.Buffer.GetConnectionStats(player->PlayerId, stats);
  const TDateTime now = ctx.Server.Clock->WallDateTime();
  // The address of a player is for server administrators only.
  const bool admin = IsServerAdmin(*ctx.Current);

  TPlayerInfoReply info;
  info.PlayerId = player->PlayerId;
  info.SecondsOnline = static_cast<uint32_t>(SecondsBetween(player->LoginTime, now));
  info.PacketLoss = stats.PacketLoss;
  info.AveragePing = stats.AveragePing;
  info.SecondsIdle = static_cast<uint32_t>(SecondsBetween(player->LastActivity, now));
  info.ClientVersion = player->ClientVersion;
  info.PacketsSent = stats.PacketsSent;
  info.BytesSent = stats.BytesSent;
  info.PacketsReceived = stats.PacketsReceived;
  info.BytesReceived = stats.BytesReceived;
  // For non-admins the address and port keep their defaults.
  if (admin) {
    info.PeerIP = stats.PeerIP;
    info.PeerPort = stats.PeerPort;
  }
  info.LogInName = player->LogInName;
  info.ChannelId = player->ChannelId;
  info.ChannelPrivileges = player->ChannelPrivileges;
  info.PlayerPrivileges = player->PlayerPrivileges;
  info.ClientPlatform = player->ClientPlatform;
  SendTo(ctx, *ctx.Current, Encode(info));
}

void HandleGetServerInfo(TEventContext& ctx, const THeaderOnly& /*request*/) {
  const TServerSettings& s = ctx.Settings;
  const TBufferStats stats = ctx.Buffer.GetBufferStats();
  TServerInfoReply info;
  info.SecondsRunning =
      static_cast<uint32_t>(SecondsBetween(ctx.Server.StartTime, ctx.Server.Clock->WallDateTime()));
  info.Version = {s.VersionMajor, s.VersionMinor, s.VersionRelease, s.VersionBuild};
  info.ServerType = s.ServerType;
  info.ServerFlags = s.ServerFlags;
  info.PacketsSent = stats.PacketsSent;
  // Counters wider than their 32-bit field go out saturated.
  info.BytesSent = SaturateU32(stats.BytesSent);
  info.PacketsReceived = stats.PacketsReceived;
  info.BytesReceived = SaturateU32(stats.BytesReceived);
  SendTo(ctx, *ctx.Current, Encode(info));
}

void HandleSendTextMessage(TEventContext& ctx, const TSendTextMessage& request) {
  const int32_t target = request.Target;
  // A negative target sends to every player, the sender included. A non-negative one must name an
  // existing channel; for example, target 5 reaches only players whose ChannelId is 5.
  if (target >= 0 && ctx.Channels.FindChannel(static_cast<uint32_t>(target)) == nullptr) {
    return SendError(ctx, proto::kErrNoSuchChannel);
  }
  const PacketPtr message =
      Encode(TTextMessage{request.Text, request.Value, ctx.Current->NickName});
  // The message is encoded once, and SendToEach clones it for each receiver.
  SendToEach(ctx, *message, [&](const TClientObject& p) {
    return target < 0 || p.ChannelId == static_cast<uint32_t>(target);
  });
}

}  // namespace halvane
