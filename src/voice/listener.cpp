#include "voice/listener.h"

#include <mutex>

#include "channels/channels.h"
#include "common/little_endian.h"
#include "common/packets.h"
#include "common/voice_protocol.h"
#include "logging/log.h"
#include "voice/announce.h"
#include "voice/channel_commands.h"
#include "voice/event_context.h"
#include "voice/login.h"
#include "voice/player_commands.h"
#include "voice/player_registry.h"
#include "voice/voice_relay.h"

namespace halvane {

namespace {

// Takes the player out of the table and frees it.
void ForgetPlayer(TEventContext& ctx, TClientObject* player) {
  for (auto it = ctx.Players.begin(); it != ctx.Players.end(); ++it) {
    if (it->get() == player) {
      ctx.Players.erase(it);
      return;
    }
  }
}

// Holds the channel lock of a TChannels for a scope.
class TChannelLockGuard {
 public:
  explicit TChannelLockGuard(TChannels& channels) : channels_(channels) {
    channels_.LockChannels();
  }
  ~TChannelLockGuard() { channels_.UnlockChannels(); }

 private:
  TChannels& channels_;
};

}  // namespace

THVUDPListener::THVUDPListener(TServerRecord& server) : server_(server) {}

THVUDPListener::~THVUDPListener() {
  Join();
}

void THVUDPListener::Start() {
  thread_ = std::thread([this] { Execute(); });
}

void THVUDPListener::Join() {
  if (thread_.joinable()) thread_.join();
}

void THVUDPListener::KickAllPlayers() {
  halvane::KickAllPlayers(server_);
}

void THVUDPListener::Execute() {
  TCustomPacketBuffer& buffer = *server_.PacketBuffer;
  try {
    TChannelLockGuard lock(*server_.Channels);
    server_.Channels->LoadChannels();
  } catch (const std::exception& e) {
    LogFmt(lmtError, lmdAll, "UDP VOICE", "THVUDPListener: unable to load channels: %1",
           {e.what()});
  }
  while (!terminated_ || !buffer.Terminated()) {
    HandleEvent(buffer.WaitForReceived());
  }
  buffer.ThreadDone(1);
}

void THVUDPListener::HandleEvent(TReceived event) {
  std::unique_lock players_lock(server_.Clients->Lock);
  TChannelLockGuard channels_lock(*server_.Channels);
  try {
    TEventContext ctx(server_);
    ctx.SenderId = event.PlayerId;
    ctx.Current = FindPlayer(ctx, event.PlayerId);
    switch (event.Event) {
      case TReceiveEvent::rePacket:
        if (ctx.Current != nullptr) ctx.Current->LastActivity = NowDateTime();
        if (event.Packet) Dispatch(ctx, *event.Packet);
        break;
      case TReceiveEvent::reTimedOut:
        if (ctx.Current != nullptr) {
          RemovePlayer(ctx, ctx.Current, proto::kLeftTimedOut, 0, "");
          ForgetPlayer(ctx, ctx.Current);
          ctx.Current = nullptr;
        }
        RemoveConnection(ctx, event.Connection);
        break;
      case TReceiveEvent::reClosed:
        ctx.DropRequest = true;
        break;
      case TReceiveEvent::reTerminated:
        break;
    }
    if (ctx.DropRequest) {
      if (ctx.Current != nullptr) {
        RemovePlayer(ctx, ctx.Current, proto::kLeftLeft, 0, "");
        ForgetPlayer(ctx, ctx.Current);
        ctx.Current = nullptr;
      }
      RemoveConnection(ctx, event.Connection);
    }
    // A change to a registered channel (or to a stored privilege) goes into
    // the database at once, in memory; the database's writer thread puts it
    // on disk within a second. Voice frames change no channel.
    if (event.Event != TReceiveEvent::rePacket || !event.Packet || !IsVoiceC2S(*event.Packet)) {
      for (const std::string& line : server_.Channels->StoreChanges()) {
        LogFmt(lmtWarning, lmdImportant, "UDP VOICE", "THVUDPListener: %1", {line});
      }
    }
  } catch (const std::exception& e) {
    LogFmt(lmtError, lmdAll, "UDP VOICE", "THVUDPListener: event of player %1 dropped: %2",
           {event.PlayerId, e.what()});
  }
  // The player list is released first, then the channel list; the packet is
  // freed with `event`.
  players_lock.unlock();
}

void THVUDPListener::Dispatch(TEventContext& ctx, TPacket& packet) {
  if (IsVoiceC2S(packet)) {
    RelayVoice(ctx, packet);
    return;
  }
  if (IsMaintenance(packet)) {
    if (TMaintenanceView(packet).Type() == kMaintLoginRequest) HandleLoginRequest(ctx, packet);
    return;
  }
  if (!IsCommand(packet)) return;
  const int16_t code = static_cast<int16_t>(TCommandView(packet).Code());
  const size_t size = proto::RequestSize(code);
  if (size == 0 || packet.Size() < size) return;
  if (code == proto::kJoinServer) return HandleJoinServer(ctx, packet);
  // A connection left over from a refused login has no player: ignored.
  if (ctx.Current == nullptr) return;
  switch (code) {
    case proto::kCreateChannel:
      return HandleCreateChannel(ctx, packet);
    case proto::kSetChannelPassword:
      return HandleSetChannelPassword(ctx, packet);
    case proto::kSetChannelFlags:
      return HandleSetChannelFlags(ctx, packet);
    case proto::kSetChannelName:
    case proto::kSetChannelTopic:
    case proto::kSetChannelDescription:
    case proto::kSetChannelMaxUsers:
    case proto::kSetChannelOrder:
      return HandleSetChannelValue(ctx, packet);
    case proto::kDeleteChannelCmd:
      return HandleDeleteChannel(ctx, packet);
    case proto::kSetChannel:
      return HandleSetChannel(ctx, packet);
    case proto::kLogout:
      return HandleLogout(ctx, packet);
    case proto::kKickFromServer:
      return HandleKickFromServer(ctx, packet);
    case proto::kKickFromChannel:
      return HandleKickFromChannel(ctx, packet);
    case proto::kSwitchChannel:
      return HandleSwitchChannel(ctx, packet);
    case proto::kSetPlayerFlags:
      return HandleSetPlayerFlags(ctx, packet);
    case proto::kRequestVoice:
      return HandleRequestVoice(ctx, packet);
    case proto::kSetChannelPrivilege:
      return HandleSetChannelPrivilege(ctx, packet);
    case proto::kSetPlayerPrivilege:
      return HandleSetPlayerPrivilege(ctx, packet);
    case proto::kRegisterSelf:
      return HandleRegisterSelf(ctx, packet);
    case proto::kCreateAccount:
      return HandleCreateAccount(ctx, packet);
    case proto::kGetPlayerInfo:
      return HandleGetPlayerInfo(ctx, packet);
    case proto::kGetServerInfo:
      return HandleGetServerInfo(ctx, packet);
    case proto::kSendTextMessage:
      return HandleSendTextMessage(ctx, packet);
    default:
      return;
  }
}

}  // namespace halvane
