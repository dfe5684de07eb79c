#include "voice/login.h"

#include <algorithm>
#include <string>

#include "channels/channels.h"
#include "common/text.h"
#include "logging/failed_login_log.h"
#include "persistence/user_store.h"
#include "protocol/message.h"
#include "transport/packet_buffers.h"
#include "voice/announce.h"
#include "voice/entries.h"
#include "voice/player_registry.h"
#include "voice/send_to.h"

namespace halvane {

namespace {

// The reply with the result and the two ids; a refusal decided before the
// server's details are looked at goes out with nothing else.
TLoginReply ShortReply(const TClientObject& player, int32_t result) {
  TLoginReply reply;
  reply.Result = result;
  reply.ConnectionId = player.ConnectionId;
  reply.PlayerId = player.PlayerId;
  return reply;
}

TLoginReply FullReply(TEventContext& ctx, const TClientObject& player, int32_t result) {
  const TServerSettings& s = ctx.Settings;
  TLoginReply reply = ShortReply(player, result);
  reply.ServerName = s.ServerName;
  reply.Platform = s.Platform;
  reply.Version = {s.VersionMajor, s.VersionMinor, s.VersionRelease, s.VersionBuild};
  reply.CodecMask = s.CodecMask();
  reply.ServerType = s.ServerType;
  reply.ServerFlags = s.ServerFlags;
  reply.MaxUsers = s.ServerMaxUsers;
  reply.WelcomeMessage = s.ServerWelcomeMessage;
  return reply;
}

// Remembers the connection of a refused login and ends the oldest ones
// beyond the bound (never the new one: its reply may still wait in it).
void ForgetRefusedLogins(TEventContext& ctx, TConnectionKey connection) REQUIRES(ctx.Clients.Lock) {
  auto& refused = ctx.Clients.RefusedLogins;
  refused.push_back(connection);
  while (refused.size() > TClientList::kMaxRefusedLogins) {
    ctx.Buffer.RemoveConnection(refused.front());
    refused.pop_front();
  }
}

// Logins accepted but not yet joined hold no player slot: a flood of login
// requests, whose addresses may be forged, would otherwise fill the server
// with players that never come. They are bounded by themselves instead, and
// the oldest is ended to make room for a new one.
void EndOldestPendingLogins(TEventContext& ctx) REQUIRES(ctx.Clients.Lock) {
  size_t pending = 0;
  for (const auto& player : ctx.Players) pending += player->Joined ? 0 : 1;
  for (auto it = ctx.Players.begin();
       pending >= TClientList::kMaxPendingLogins && it != ctx.Players.end();) {
    if ((*it)->Joined) {
      ++it;
      continue;
    }
    ctx.Buffer.RemoveConnection((*it)->PlayerId);
    it = ctx.Players.erase(it);
    --pending;
  }
}

bool WrongServerPassword(const TEventContext& ctx, const std::string& given) {
  const std::string& server_password = ctx.Settings.ServerPassword;
  return !server_password.empty() && server_password != given;
}

}  // namespace

void HandleLoginRequest(TEventContext& ctx, const TLoginRequest& r, std::string_view peer_ip,
                        uint16_t peer_port) {
  int32_t result = 0;

  auto player = std::make_unique<TClientObject>();
  player->ConnectionId = NewConnectionId(ctx);
  player->ClientName = r.ClientName;
  player->ClientPlatform = r.ClientPlatform;
  player->ClientVersion = r.ClientVersion;

  if (r.ClientVersion[2] <= 12) result = proto::kErrClientTooOld;
  if (result == 0) {
    player->LogInName = r.LogInName;
    player->LogInPassWord = r.Password;
    player->NickName = r.NickName;
    player->LastActivity = player->LoginTime = ctx.Server.Clock->WallDateTime();
    player->ChannelId = static_cast<uint32_t>(ctx.Channels.DefaultChannelId());
    if (!player->LogInName.empty()) {
      // A barred address is answered as a wrong password without a look
      // at the account: a guess then costs a table lookup, not the database.
      TLoginThrottle& throttle = *ctx.Server.Logins;
      const int64_t now = ctx.Server.Clock->NowMicros();
      const TLoginThrottle::TVerdict admitted =
          throttle.Attempt(now, peer_ip, player->LogInName.str());
      std::unique_ptr<TClientObject> account;
      if (admitted && ctx.Server.Database != nullptr) {
        account = GetUser(*ctx.Server.Database, player->LogInName, ctx.Server.ServerKey, true);
      }
      if (account == nullptr || account->LogInPassWord != r.Password) {
        result = proto::kErrBadAccount;
        LogFailedLogin("UDP VOICE", peer_ip, player->LogInName.str(), admitted.WaitMicros);
      } else {
        throttle.Succeeded(now, peer_ip, player->LogInName.str());
        player->PlayerPrivileges =
            static_cast<uint16_t>((account->PlayerPrivileges | kRegistered) & ~kAllowRegistration);
        player->RegisteredBy = account->RegisteredBy;
        player->Created = account->Created;
        player->LastChanged = account->LastChanged;
        player->Logins = account->Logins;
      }
    }
    player->PlayerId = NewPlayerId(ctx);
    if (r.MakeUnique) player->NickName = MakeUniqueNick(ctx, player->NickName);
  }

  // The connection is registered whatever the outcome, so that the reply can
  // travel; a refused one times out on its own.
  const TConnectionKey connection =
      ctx.Buffer.AddConnection(player->PlayerId, player->ConnectionId, peer_ip, peer_port, 1);

  if (!(player->PlayerPrivileges & kRegistered) && WrongServerPassword(ctx, r.Password)) {
    result = proto::kErrBadPassword;
  }
  // A refused login's connection is listed (and the oldest beyond the bound
  // ended) before its reply goes out: whoever sees the reply sees the
  // connection table as it stays.
  if (result != 0) {
    ctx.Server.Counters.CountLogin(result);
    ForgetRefusedLogins(ctx, connection);
    SendTo(ctx, *player, Encode(ShortReply(*player, result), player->PlayerId));
    return;
  }

  if (JoinedPlayers(ctx) >= ctx.Settings.ServerMaxUsers) {
    result = proto::kErrServerFull;
  } else if (r.ServerPasswordFlag == 1 && WrongServerPassword(ctx, r.Password)) {
    result = proto::kErrBadPassword;
  }
  if (result == 0) result = 1;
  if (FindPlayerByNick(ctx, player->NickName) != nullptr) result = proto::kErrNickInUse;
  const std::string trimmed = Trim(player->NickName);
  if (trimmed.empty()) result = proto::kErrBadPassword;
  if (LowerCase(trimmed) == "server") result = proto::kErrBadPassword;

  ctx.Server.Counters.CountLogin(result);
  if (result != 1) ForgetRefusedLogins(ctx, connection);
  if (result == 1) EndOldestPendingLogins(ctx);
  SendTo(ctx, *player, Encode(FullReply(ctx, *player, result), player->PlayerId));
  if (result == 1) ctx.Players.push_back(std::move(player));
}

void HandleJoinServer(TEventContext& ctx, const TJoinServer& request) {
  TClientObject* player = ctx.Current;
  if (player == nullptr) {
    ctx.DropRequest = true;
    return;
  }
  // The slots went to players who joined first, while this one had not.
  if (!player->Joined && JoinedPlayers(ctx) >= ctx.Settings.ServerMaxUsers) {
    ctx.DropRequest = true;
    return;
  }
  player->JoinMode = request.JoinMode == 1;
  if (player->JoinMode && !ctx.Server.LoginGate.load()) {
    ctx.DropRequest = true;
    return;
  }
  TChannel* target = nullptr;
  if (!request.Channel.empty()) {
    target = ctx.Channels.FindChannelByName(request.Channel, -1);
    if (target != nullptr && !request.Subchannel.empty()) {
      target = ctx.Channels.FindChannelByName(request.Subchannel, static_cast<int32_t>(target->Id));
    }
  }
  // A bad name or password is no error: the player stays in the default channel.
  if (target != nullptr && CheckChannelJoin(ctx, target->Id, request.Password) == 0) {
    player->ChannelId = target->Id;
  }

  // The channel list, three entries per packet.
  const auto& channels = ctx.Channels.List();
  for (size_t first = 0; first < channels.size(); first += TChannelList::kCapacity) {
    TChannelList page;
    for (size_t i = first; i < std::min(channels.size(), first + TChannelList::kCapacity); ++i) {
      page.Channels.push_back(ChannelEntry(*channels[i]));
    }
    SendTo(ctx, *player, Encode(page));
  }
  SendPlayerList(ctx, *player, proto::kPlayerList,
                 [&](const TClientObject& other) REQUIRES(ctx.Clients.Lock, ctx.Channels) {
                   return CanSee(ctx, player, &other);
                 });
  SendTo(ctx, *player, Encode(THeaderOnly{proto::kLoginEnd}));

  SendToEach(ctx, *Encode(TPlayerJoined{PlayerEntry(*player)}),
             [&](const TClientObject& other) REQUIRES(ctx.Clients.Lock, ctx.Channels) {
               return &other != player && CanSee(ctx, player, &other);
             });
  player->Joined = true;
}

void HandleLogout(TEventContext& ctx, const THeaderOnly& /*request*/) {
  RemovePlayer(ctx, FindPlayer(ctx, ctx.SenderId), proto::kLeftLeft, 0, "");
}

void KickAllPlayers(TServerRecord& server) {
  if (!server.Clients || !server.Channels || !server.PacketBuffer) return;
  TEventContext ctx(server);
  TMutexLock players(ctx.Clients.Lock);
  TChannelsLock channels(ctx.Channels);
  while (!ctx.Players.empty()) {
    TClientObject& player = *ctx.Players.back();
    player.LeaveAnnounced = true;
    // A full queue drops the notice: the player learns of the stop by its
    // connection ending.
    SendTo(ctx, player, Encode(TPlayerLeft{player.PlayerId, proto::kLeftServerStopping, 0, ""}),
           true);
    ctx.Players.pop_back();
  }
}

}  // namespace halvane
