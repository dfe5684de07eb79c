#include "voice/login.h"

#include <array>
#include <string>

#include "channels/channels.h"
#include "common/little_endian.h"
#include "common/packets.h"
#include "common/text.h"
#include "common/voice_protocol.h"
#include "common/wire_string.h"
#include "persistence/user_store.h"
#include "transport/packet_buffers.h"
#include "voice/announce.h"
#include "voice/notify.h"
#include "voice/player_registry.h"
#include "voice/wire.h"

namespace halvane {

namespace {

struct TLoginRequest {
  std::string ClientName, ClientPlatform;
  std::array<uint16_t, 4> ClientVersion{};
  bool MakeUnique = false;
  uint8_t ServerPasswordFlag = 0;
  std::string LogInName, Password, NickName;
};

// A request of another size than 180 bytes is read as its first 88 bytes:
// the fields behind them stay empty.
TLoginRequest ReadLoginRequest(const TPacket& packet) {
  const uint8_t* p = packet.Data();
  TLoginRequest r;
  r.ClientName = ReadWireString(p, 20, 29);
  r.ClientPlatform = ReadWireString(p, 50, 29);
  for (size_t i = 0; i < 4; ++i) r.ClientVersion[i] = GetU16(p, 80 + 2 * i);
  if (packet.Size() == proto::kLoginRequestSize) {
    r.MakeUnique = p[88] != 0;
    r.ServerPasswordFlag = p[89];
    r.LogInName = ReadWireString(p, 90, 29);
    r.Password = ReadWireString(p, 120, 29);
    r.NickName = ReadWireString(p, 150, 29);
  }
  return r;
}

PacketPtr NewLoginReply(const TClientObject& player, int32_t result) {
  PacketPtr reply = NewMaintenance(kMaintLoginReply, 0, player.PlayerId, proto::kLoginReplySize);
  PutI32(reply->Data(), 88, result);
  PutU32(reply->Data(), 108, player.ConnectionId);
  PutU32(reply->Data(), 112, player.PlayerId);
  return reply;
}

void FillLoginReply(TEventContext& ctx, TPacket& reply) {
  const TServerSettings& s = ctx.Settings;
  uint8_t* p = reply.Data();
  WriteWireString(p, 20, 29, s.ServerName);
  WriteWireString(p, 50, 29, s.Platform);
  PutU16(p, 80, s.VersionMajor);
  PutU16(p, 82, s.VersionMinor);
  PutU16(p, 84, s.VersionRelease);
  PutU16(p, 86, s.VersionBuild);
  PutU32(p, 92, s.CodecMask());
  PutU32(p, 96, 0);
  PutU16(p, 100, s.ServerType);
  PutU16(p, 102, s.ServerFlags);
  PutU32(p, 104, s.ServerMaxUsers);
  WriteWireString(p, 116, 255, s.ServerWelcomeMessage);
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

bool WrongServerPassword(const TEventContext& ctx, const std::string& given) {
  const std::string& server_password = ctx.Settings.ServerPassword;
  return !server_password.empty() && server_password != given;
}

}  // namespace

void HandleLoginRequest(TEventContext& ctx, TPacket& request) {
  if (request.Size() < proto::kLoginRequestMinSize) return;
  const TLoginRequest r = ReadLoginRequest(request);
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
    player->LastActivity = player->LoginTime = NowDateTime();
    player->ChannelId = static_cast<uint32_t>(ctx.Channels.DefaultChannelId());
    if (!player->LogInName.empty()) {
      std::unique_ptr<TClientObject> account;
      if (ctx.Server.Database != nullptr) {
        account = GetUser(*ctx.Server.Database, player->LogInName, ctx.Server.ServerKey, true);
      }
      if (account == nullptr || account->LogInPassWord != r.Password) {
        result = proto::kErrBadAccount;
      } else {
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
  const TConnectionKey connection = ctx.Buffer.AddConnection(player->PlayerId, player->ConnectionId,
                                                             request.PeerIP, request.PeerPort, 1);

  if (!(player->PlayerPrivileges & kRegistered) && WrongServerPassword(ctx, r.Password)) {
    result = proto::kErrBadPassword;
  }
  if (result != 0) {
    SendTo(ctx, *player, NewLoginReply(*player, result));
    ForgetRefusedLogins(ctx, connection);
    return;
  }

  if (ctx.Players.size() >= ctx.Settings.ServerMaxUsers) {
    result = proto::kErrServerFull;
  } else if (r.ServerPasswordFlag == 1 && WrongServerPassword(ctx, r.Password)) {
    result = proto::kErrBadPassword;
  }
  if (result == 0) result = 1;
  if (FindPlayerByNick(ctx, player->NickName) != nullptr) result = proto::kErrNickInUse;
  const std::string trimmed = Trim(player->NickName);
  if (trimmed.empty()) result = proto::kErrBadPassword;
  if (LowerCase(trimmed) == "server") result = proto::kErrBadPassword;

  PacketPtr reply = NewLoginReply(*player, result);
  FillLoginReply(ctx, *reply);
  SendTo(ctx, *player, std::move(reply));
  if (result == 1) {
    ctx.Players.push_back(std::move(player));
  } else {
    ForgetRefusedLogins(ctx, connection);
  }
}

void HandleJoinServer(TEventContext& ctx, TPacket& request) {
  TClientObject* player = ctx.Current;
  if (player == nullptr) {
    ctx.DropRequest = true;
    return;
  }
  const uint8_t* p = request.Data();
  player->JoinMode = p[25] == 1;
  if (player->JoinMode && !ctx.Server.LoginGate.load()) {
    ctx.DropRequest = true;
    return;
  }
  const std::string channel_name = ReadWireString(p, 26, 29);
  const std::string subchannel_name = ReadWireString(p, 56, 29);
  const std::string password = ReadWireString(p, 86, 29);

  TChannel* target = nullptr;
  if (!channel_name.empty()) {
    target = ctx.Channels.FindChannelByName(channel_name, -1);
    if (target != nullptr && !subchannel_name.empty()) {
      target = ctx.Channels.FindChannelByName(subchannel_name, static_cast<int32_t>(target->Id));
    }
  }
  // A bad name or password is no error: the player stays in the default channel.
  if (target != nullptr && CheckChannelJoin(ctx, target->Id, password) == 0) {
    player->ChannelId = target->Id;
  }

  // The channel list, three entries per packet.
  const auto& channels = ctx.Channels.List();
  for (size_t first = 0; first < channels.size(); first += proto::kChannelsPerList) {
    size_t count = std::min(proto::kChannelsPerList, channels.size() - first);
    PacketPtr page = NewNotification(proto::kChannelList, proto::kChannelListSize);
    PutU32(page->Data(), 24, static_cast<uint32_t>(count));
    for (size_t i = 0; i < count; ++i) {
      WriteChannelEntry(page->Data(), 28 + i * proto::kChannelEntrySize, *channels[first + i]);
    }
    SendTo(ctx, *player, std::move(page));
  }
  SendPlayerList(ctx, *player, proto::kPlayerList,
                 [&](const TClientObject& other) REQUIRES(ctx.Clients.Lock, ctx.Channels) {
                   return CanSee(ctx, player, &other);
                 });
  SendTo(ctx, *player, NewNotification(proto::kLoginEnd, kCommandHeaderSize));

  PacketPtr joined = NewNotification(proto::kPlayerJoined, proto::kPlayerJoinedSize);
  WritePlayerEntry(joined->Data(), 24, *player);
  SendToEach(ctx, *joined,
             [&](const TClientObject& other) REQUIRES(ctx.Clients.Lock, ctx.Channels) {
               return &other != player && CanSee(ctx, player, &other);
             });
  player->Joined = true;
}

void HandleLogout(TEventContext& ctx, TPacket& request) {
  RemovePlayer(ctx, FindPlayer(ctx, PlayerId(request)), proto::kLeftLeft, 0, "");
}

void KickAllPlayers(TServerRecord& server) {
  if (!server.Clients || !server.PacketBuffer) return;
  TClientList& clients = *server.Clients;
  TMutexLock guard(clients.Lock);
  auto& players = clients.Items;
  while (!players.empty()) {
    TClientObject& player = *players.back();
    player.LeaveAnnounced = true;
    PacketPtr left = NewNotification(proto::kPlayerLeft, proto::kPlayerLeftSize);
    PutU32(left->Data(), 4, player.ConnectionId);
    PutU32(left->Data(), 8, player.PlayerId);
    PutU32(left->Data(), 24, player.PlayerId);
    PutU16(left->Data(), 28, proto::kLeftServerStopping);
    try {
      server.PacketBuffer->SendPacket(std::move(left), true);
    } catch (const std::exception&) {
      // A full queue: the player learns of the stop by its connection ending.
    }
    players.pop_back();
  }
}

}  // namespace halvane
