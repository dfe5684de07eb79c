#include "voice/listener.h"

#include <chrono>
#include <optional>
#include <type_traits>

#include "channels/channels.h"
#include "logging/log.h"
#include "protocol/code_table.h"
#include "protocol/message.h"
#include "transport/udp_endpoint.h"
#include "transport/udp_sender.h"
#include "voice/announce.h"
#include "voice/channel_commands.h"
#include "voice/event_context.h"
#include "voice/login.h"
#include "voice/player_commands.h"
#include "voice/player_registry.h"
#include "voice/rejects.h"
#include "voice/voice_relay.h"

namespace halvane {

namespace {

// Takes the player out of the table and frees it.
void ForgetPlayer(TEventContext& ctx, TClientObject* player) REQUIRES(ctx.Clients.Lock) {
  for (auto it = ctx.Players.begin(); it != ctx.Players.end(); ++it) {
    if (it->get() == player) {
      ctx.Players.erase(it);
      return;
    }
  }
}

void Reject(TEventContext& ctx, TRejectReason reason, const TPacket& packet) {
  CountRejected(ctx.Server, reason, packet.PeerIP, packet.PeerPort);
}

// Decodes a request and hands it to its handler; a request that cannot be
// read, or that comes from a connection without a player (left over from a
// refused login), is rejected. JoinServer decides about the latter itself.
template <class M, void (*Handler)(TEventContext&, const M&)>
void Route(TEventContext& ctx, const TPacket& packet) REQUIRES(ctx.Clients.Lock, ctx.Channels) {
  TDecoded<M> request = Decode<M>(packet);
  if (!request) return Reject(ctx, request.Reason(), packet);
  if (ctx.Current == nullptr && !std::is_same_v<M, TJoinServer>) {
    return Reject(ctx, TRejectReason::rrNoPlayer, packet);
  }
  Handler(ctx, *request);
}

struct TRoute {
  int16_t Code;
  void (*Handle)(TEventContext& ctx, const TPacket& packet);
};

// Every request of the code table, with its handler (a test holds them to
// the table).
constexpr TRoute kRoutes[] = {
    {proto::kJoinServer, Route<TJoinServer, HandleJoinServer>},
    {proto::kCreateChannel, Route<TCreateChannel, HandleCreateChannel>},
    {proto::kSetChannelPassword, Route<TSetChannelPassword, HandleSetChannelPassword>},
    {proto::kSetChannelFlags, Route<TSetChannelFlags, HandleSetChannelFlags>},
    {proto::kSetChannelName, Route<TSetChannelText, HandleSetChannelText>},
    {proto::kSetChannelTopic, Route<TSetChannelText, HandleSetChannelText>},
    {proto::kSetChannelDescription, Route<TSetChannelDescription, HandleSetChannelDescription>},
    {proto::kDeleteChannelCmd, Route<TDeleteChannel, HandleDeleteChannel>},
    {proto::kSetChannelMaxUsers, Route<TSetChannelValue, HandleSetChannelValue>},
    {proto::kSetChannel, Route<TSetChannel, HandleSetChannel>},
    {proto::kSetChannelOrder, Route<TSetChannelValue, HandleSetChannelValue>},
    {proto::kLogout, Route<THeaderOnly, HandleLogout>},
    {proto::kKickFromServer, Route<TKick, HandleKick>},
    {proto::kKickFromChannel, Route<TKick, HandleKick>},
    {proto::kSwitchChannel, Route<TSwitchChannel, HandleSwitchChannel>},
    {proto::kSetPlayerFlags, Route<TSetPlayerFlags, HandleSetPlayerFlags>},
    {proto::kRequestVoice, Route<TRequestVoice, HandleRequestVoice>},
    {proto::kSetChannelPrivilege, Route<TSetPrivilege, HandleSetPrivilege>},
    {proto::kSetPlayerPrivilege, Route<TSetPrivilege, HandleSetPrivilege>},
    {proto::kRegisterSelf, Route<TRegisterSelf, HandleRegisterSelf>},
    {proto::kCreateAccount, Route<TCreateAccount, HandleCreateAccount>},
    {proto::kGetPlayerInfo, Route<TGetPlayerInfo, HandleGetPlayerInfo>},
    {proto::kGetServerInfo, Route<THeaderOnly, HandleGetServerInfo>},
    {proto::kSendTextMessage, Route<TSendTextMessage, HandleSendTextMessage>},
};

const TRoute* FindRoute(int16_t code) {
  for (const TRoute& route : kRoutes) {
    if (route.Code == code) return &route;
  }
  return nullptr;
}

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
    TChannels& channels = *server_.Channels;
    TChannelsLock lock(channels);
    channels.LoadChannels();
  } catch (const std::exception& e) {
    LogFmt(lmtError, lmdAll, "UDP VOICE", "THVUDPListener: unable to load channels: %1",
           {e.what()});
  }
  sends_itself_ = true;
  int unsent_events = 0;
  uint64_t turns = 0;
  while (!terminated_ || !buffer.Terminated()) {
    if (held_.load(std::memory_order_relaxed)) [[unlikely]]
      WaitWhileHeld();
    turns_.store(++turns, std::memory_order_relaxed);
    std::optional<TReceived> event = buffer.WaitForReceived(kIdleTurnMs);
    if (!event) continue;
    HandleEvent(std::move(*event));
    if (++unsent_events >= kFlushEvery || buffer.ReceivedCount() == 0) {
      FlushSends();
      unsent_events = 0;
    }
  }
  buffer.ReturnSent(send_batch_);
  buffer.ThreadDone(1);
}

void THVUDPListener::WaitWhileHeld() {
  while (held_.load(std::memory_order_relaxed) && !terminated_) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void THVUDPListener::FlushSends() {
  TCustomPacketBuffer& buffer = *server_.PacketBuffer;
  TUdpEndpoint& endpoint = *server_.UDPEndpoint;
  try {
    while (buffer.TryTakePacketsToSend(send_batch_, THVUDPSender::kBatch)) {
      endpoint.SendPackets(send_batch_);
      // A batch that is not full ended with a round over every connection
      // that found nothing more: another scan would only repeat it.
      if (send_batch_.size() < THVUDPSender::kBatch) break;
    }
  } catch (...) {
    // The listener thread's outer edge for its own sends: a failing send
    // never ends the thread; the batch is dropped as the sender thread drops
    // one.
  }
  buffer.ReturnSent(send_batch_);
}

void THVUDPListener::HandleEvent(TReceived event) {
  TEventContext ctx(server_);
  HandleEventLocked(ctx, std::move(event));
  WriteLogLines(ctx.LogLines);
}

void THVUDPListener::HandleEventLocked(TEventContext& ctx, TReceived event) {
  TMutexLock players_lock(ctx.Clients.Lock);
  TChannelsLock channels_lock(ctx.Channels);
  try {
    ctx.WakeSenderForVoice = !sends_itself_;
    ctx.SenderId = event.PlayerId;
    ctx.Current = FindPlayer(ctx, event.PlayerId);
    switch (event.Event) {
      case TReceiveEvent::rePacket:
        if (ctx.Current != nullptr) ctx.Current->LastActivity = ctx.Server.Clock->WallDateTime();
        if (event.Packet) Dispatch(ctx, *event.Packet);
        break;
      case TReceiveEvent::reTimedOut:
        if (ctx.Current != nullptr) {
          server_.Counters.CountTimedOut();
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
      for (const std::string& line : ctx.Channels.StoreChanges()) {
        LogFmt(lmtWarning, lmdImportant, "UDP VOICE", "THVUDPListener: %1", {line});
      }
    }
  } catch (const std::exception& e) {
    LogFmt(lmtError, lmdAll, "UDP VOICE", "THVUDPListener: event of player %1 dropped: %2",
           {event.PlayerId, e.what()});
  }
  // The player list is released first, then the channel list; the packet is
  // freed with `event`.
  players_lock.Unlock();
}

void THVUDPListener::Dispatch(TEventContext& ctx, TPacket& packet) {
  if (IsVoiceC2S(packet)) {
    if (std::optional<TRejectReason> reason = RelayVoice(ctx, packet)) {
      Reject(ctx, *reason, packet);
    }
    return;
  }
  if (IsMaintenance(packet)) {
    // Other maintenance types are the transport's and never come here.
    if (MaintenanceType(packet) != kMaintLoginRequest) return;
    TDecoded<TLoginRequest> login = Decode<TLoginRequest>(packet);
    if (!login) return Reject(ctx, login.Reason(), packet);
    return HandleLoginRequest(ctx, *login, packet.PeerIP, packet.PeerPort);
  }
  if (!IsCommand(packet)) return;
  server_.Counters.CountCommand();
  const TCommandView header(packet);
  ctx.RequestCode = CommandCode(packet);
  ctx.RequestSequence = header.Sequence();
  // The code table says which requests there are and how long each is.
  const TCodeInfo* request = FindCode(ctx.RequestCode, TCodeKind::ckRequest);
  const TRoute* route = request ? FindRoute(request->Code) : nullptr;
  if (route == nullptr) return Reject(ctx, TRejectReason::rrUnknownCommand, packet);
  if (packet.Size() < request->Size) return Reject(ctx, TRejectReason::rrTooShort, packet);
  route->Handle(ctx, packet);
}

}  // namespace halvane
