/*
 * Runs one voice server's life cycle and answers the operator surfaces' reads. Start builds the
 * record's parts through MakeParts, starts the listener and sender threads and then opens the UDP
 * port, whose receive thread feeds each datagram into the packet buffer through ReceiveDatagram. A
 * stop goes BeginStop, EndThreads, FinishStop; each later step first runs the earlier ones that
 * have not run, and state_ records how far it got. Snapshot, Broadcast and Kick take the player
 * list lock and then the channel list lock, and Snapshot reads the packet buffer only after
 * releasing both.
 */
#include "voice/voice_server.h"

#include <algorithm>

#include "channels/channels.h"
#include "common/text.h"
#include "logging/log.h"
#include "protocol/message.h"
#include "protocol/player_messages.h"
#include "transport/packet_buffers.h"
#include "transport/udp_endpoint.h"
#include "transport/udp_sender.h"
#include "voice/announce.h"
#include "voice/event_context.h"
#include "voice/listener.h"
#include "voice/player_registry.h"
#include "voice/rejects.h"
#include "voice/send_to.h"
#include "voice/server_record.h"
#include "voice/voice_server_internals.h"

namespace halvane {

namespace {

constexpr const char* kCategory = "SERVER";

// The most preferred allowed codec: each allowed one in this order overrides
// the choice before it.
uint32_t ChooseDefaultCodec(const TServerSettings& s) {
  // Zero stays when no listed codec is allowed. Later entries win: with only kCodecCelp63 and
  // kCodecGSM148 allowed, the loop takes kCodecCelp63, then overrides it and answers kCodecGSM148.
  uint32_t codec = 0;
  for (uint16_t candidate :
       {kCodecCelp51, kCodecWindowsCELP52, kCodecCelp63, kCodecGSM148, kCodecGSM164}) {
    if (s.AllowCodec[candidate]) codec = candidate;
  }
  return codec;
}

// One line when the system gave the voice socket less than asked for: the
// operator raises the limit (see the README) and restarts.
void ReportSocketBuffers(const TUdpEndpoint& endpoint) {
  struct TSide {
    const char* what;
    bool capped;
    int bytes;
    const char* limit;
  };
  for (const TSide& side : {TSide{"receive", endpoint.ReceiveBufferCapped(),
                                  endpoint.ReceiveBufferBytes(), "net.core.rmem_max"},
                            TSide{"send", endpoint.SendBufferCapped(), endpoint.SendBufferBytes(),
                                  "net.core.wmem_max"}}) {
    // Each side is checked on its own, so one call can log two lines.
    if (!side.capped) continue;
    LogFmt(lmtWarning, lmdImportant, kCategory,
           "UDP port %1: the system capped the %2 buffer at %3 bytes of the %4 asked for; bursts "
           "may be dropped until %5 is raised",
           {endpoint.LocalPort(), side.what, side.bytes / 2, TVoiceServer::kSocketBufferRequest,
            side.limit});
  }
}

// The endpoint's receive thread: the datagram goes straight into the
// server's packet buffer, and a refusal is counted.
void ReceiveDatagram(TServerRecord& server, std::span<const uint8_t> data,
                     const std::string& peer_ip, uint16_t peer_port) {
  try {
    TCustomPacketBuffer* buffer = server.PacketBuffer.get();
    // The buffer is null before the parts exist or after they are released, and reports
    // Terminated() once a stop shuts it down; such a datagram is dropped without being counted.
    if (buffer == nullptr || buffer->Terminated()) return;
    auto packet = std::make_unique<TPacket>(data);
    packet->SetPeer(peer_ip, peer_port);
    // A reason comes back only when the buffer refuses the packet, and it is counted against the
    // sender's address and port.
    if (std::optional<TRejectReason> reason = buffer->StoreReceivedPacket(std::move(packet))) {
      CountRejected(server, *reason, peer_ip, peer_port);
    }
  } catch (const std::exception& e) {
    // Not the peer's doing (no memory, say): the datagram is gone, the
    // receive thread goes on.
    LogFmt(lmtError, lmdAll, kCategory, "datagram from %1:%2 dropped: %3",
           {peer_ip, peer_port, e.what()});
  }
}

void LogStopFailure(const std::string& key, const std::exception& e) {
  LogCause(lmtError, lmdAll, kCategory, "TServerObject.Stop(" + key + ") Exception: Exception",
           e.what());
}

// The parts of a server exist between its start (or preparation) and its
// stop; outside that every reading is of an empty server.
bool HasParts(const TServerRecord& r) {
  return r.Clients && r.Channels && r.PacketBuffer;
}

}  // namespace

// The record exists for the server's whole life and only its parts come and go, which is why
// readers check HasParts rather than record_.
TVoiceServer::TVoiceServer(TVoiceServerContext context)
    : context_(std::move(context)), record_(std::make_unique<TServerRecord>()) {}

TVoiceServer::~TVoiceServer() {
  // A server destroyed while running gets five seconds for the whole stop.
  if (Running()) {
    BeginStop();
    FinishStop(std::chrono::steady_clock::now() + std::chrono::seconds(5));
  }
  // A prepared server's parts; an abandoned server's are never reached here
  // (its owner leaves it to the process exit).
  ReleaseParts();
}

// Replaces every part the record held; Start reaches this only when not running.
void TVoiceServer::MakeParts(const std::string& config_name, const TServerSettings& settings) {
  config_name_ = config_name;
  TServerRecord& r = *record_;
  r.StartTime = context_.Clock->WallDateTime();
  // Only the key is cut and the channel list below gets the full name: a 40-character name keeps
  // its first 29 characters here.
  r.ServerKey = CutTo(config_name, 29);
  r.Database = context_.Database;
  r.Clock = context_.Clock;
  r.Logins = context_.Logins;
  r.LoginGate = false;
  r.SetSettings(settings);
  r.Clients = std::make_unique<TClientList>();
  r.Channels = std::make_unique<TChannels>(config_name, context_.Database, *context_.Clock);
  r.Channels->DefaultCodec = ChooseDefaultCodec(settings);
  r.PacketBuffer = std::make_unique<TCustomPacketBuffer>(true, *context_.Clock);
  // The listener is built last, on the finished record, so every part it uses exists before it can
  // run.
  listener_ = std::make_unique<THVUDPListener>(r);
}

bool TVoiceServer::Start(const std::string& config_name, const TServerSettings& settings) {
  // A running server keeps its settings; the ones passed in are ignored.
  if (Running()) return true;
  MakeParts(config_name, settings);
  TServerRecord& r = *record_;
  r.UDPEndpoint = std::make_unique<TUdpEndpoint>(context_.ReceivePool);
  // Requested before Open; ReportSocketBuffers afterwards logs whether the system granted them.
  r.UDPEndpoint->SetReceiveBufferRequest(kSocketBufferRequest);
  r.UDPEndpoint->SetSendBufferRequest(kSocketBufferRequest);

  // Both threads run before the port opens, so the first datagram finds the buffer served.
  listener_->Start();
  sender_ = std::make_unique<THVUDPSender>(*r.PacketBuffer, *r.UDPEndpoint);
  sender_->Start();

  const int32_t port = settings.ServerUDPPort;
  // A port outside 0..65535 fails without an Open attempt. The callback captures the record, which
  // outlives the endpoint held inside it.
  const bool opened = port >= 0 && port <= 65535 &&
                      r.UDPEndpoint->Open(context_.BoundToIp, static_cast<uint16_t>(port),
                                          [&r](std::span<const uint8_t> data, const std::string& ip,
                                               uint16_t p) { ReceiveDatagram(r, data, ip, p); });
  if (!opened) {
    Log(lmtError, lmdAll, kCategory,
        "can not initialise udp communication with port " + std::to_string(port));
    // The threads are told to stop and the buffer is shut down to wake them, so the joins in
    // ReleaseParts can finish.
    sender_->RequestStop();
    listener_->RequestStop();
    r.PacketBuffer->Shutdown();
    ReleaseParts();
    return false;
  }
  ReportSocketBuffers(*r.UDPEndpoint);
  // Clears the mark an earlier abandoned stop left. The state changes last, so Running() turns
  // true only once the port is open.
  abandoned_ = false;
  state_ = TState::ssRunning;
  return true;
}

void TVoiceServer::ReleaseParts() {
  // Threads are joined before anything they use is freed, and the endpoint is freed before the
  // buffer its receive callback stores into.
  if (sender_) sender_->Join();
  if (listener_) listener_->Join();
  sender_.reset();
  listener_.reset();
  TServerRecord& r = *record_;
  r.UDPEndpoint.reset();
  r.PacketBuffer.reset();
  r.Channels.reset();
  r.Clients.reset();
}

void TVoiceServer::BeginStop() {
  // Only a running server begins a stop; a repeat call does nothing.
  if (state_ != TState::ssRunning) return;
  state_ = TState::ssStopping;
  // The start of the kNoticeDrain window that EndThreads measures from.
  stop_begun_ = std::chrono::steady_clock::now();
  // A failure here is only logged. The state stays ssStopping, so EndThreads and FinishStop still
  // run.
  try {
    listener_->RequestStop();
    listener_->KickAllPlayers();
  } catch (const std::exception& e) {
    LogStopFailure(config_name_, e);
  }
}

void TVoiceServer::EndThreads(TDeadline deadline) {
  // Runs once per stop. BeginStop below does nothing unless the server is still in ssRunning.
  if (state_ == TState::ssStopped || state_ == TState::ssThreadsTold) return;
  BeginStop();
  state_ = TState::ssThreadsTold;
  TServerRecord& r = *record_;
  // Each leave notice closes its connection once acknowledged; the last one
  // to go wakes this wait.
  r.PacketBuffer->WaitForNoConnections(std::min(deadline, stop_begun_ + kNoticeDrain));
  sender_->RequestStop();
  // Wakes both worker threads without waiting for them; FinishStop waits.
  r.PacketBuffer->Shutdown(0);
  r.UDPEndpoint->RequestClose();
}

bool TVoiceServer::FinishStop(TDeadline deadline) {
  // A repeat call answers as the first one did: false for an abandoned server.
  if (state_ == TState::ssStopped) return !abandoned_;
  BeginStop();
  try {
    EndThreads(deadline);
  } catch (const std::exception& e) {
    LogStopFailure(config_name_, e);
  }
  // Set before the wait, so Running() is false even for a server that ends up abandoned.
  state_ = TState::ssStopped;
  TServerRecord& r = *record_;
  try {
    // Milliseconds left, floored at zero, so a deadline already past gives Shutdown a zero wait.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (!r.PacketBuffer->Shutdown(static_cast<uint32_t>(std::max<int64_t>(left.count(), 0)))) {
      // Joining would block past the deadline, and freeing would pull the
      // record from under a running thread: leave everything as it is.
      abandoned_ = true;
      Log(lmtError, lmdAll, kCategory,
          "TServerObject.Stop(" + config_name_ +
              "): worker threads still running at the deadline, left to the process exit");
      return false;
    }
    // Joined only after Shutdown reported the threads ended, so neither join blocks.
    sender_->Join();
    listener_->Join();
    // No datagram reaches the buffer once the endpoint is closed.
    r.UDPEndpoint->Close();
    // Channels are saved while the list still exists, before ReleaseParts frees it.
    SaveChannels();
    ReleaseParts();
  } catch (const std::exception& e) {
    LogStopFailure(config_name_, e);
  }
  // An exception after the shutdown check is only logged, and the answer is still true.
  return true;
}

void TVoiceServer::SaveChannels() {
  TChannels& channels = *record_->Channels;
  std::vector<std::string> left_out;
  {
    TChannelsLock lock(channels);
    // The lines are taken and the list cleared under the same lock.
    left_out = channels.SaveChannels();
    channels.ClearChannels();
  }
  // Written once the lock is released: the log writes to disk.
  for (const std::string& line : left_out) {
    LogFmt(lmtWarning, lmdImportant, kCategory, "TServerObject.Stop(%1): %2", {config_name_, line});
  }
}

std::shared_ptr<const TServerSettings> TVoiceServer::Settings() const {
  return record_->Settings();
}

void TVoiceServer::SetSettings(const TServerSettings& settings) {
  record_->SetSettings(settings);
}

bool TVoiceServer::ChangeSettings(const TServerSettings& next, const std::function<bool()>& save) {
  // Holds the previous settings so that a failed save can put them back.
  const std::shared_ptr<const TServerSettings> before = record_->Settings();
  record_->SetSettings(next);
  if (save()) return true;
  record_->SetSettings(*before);
  return false;
}

TServerSnapshot TVoiceServer::Snapshot(TSnapshotDetail detail) const {
  TServerRecord& r = *record_;
  TServerSnapshot s;
  s.Running = Running();
  // Read before the parts check, so a stopped server still reports its settings, start time and
  // clock.
  s.Settings = r.Settings();
  s.StartTime = r.StartTime;
  s.Now = context_.Clock->WallDateTime();
  // Without an endpoint (stopped, or prepared without a socket), BoundPort stays 0.
  if (r.UDPEndpoint) s.BoundPort = r.UDPEndpoint->LocalPort();
  if (!HasParts(r)) return s;
  const bool rows = detail == TSnapshotDetail::sdRows;
  std::vector<uint32_t> ids;
  {
    // The listener's order: player list, then channel list; nothing but
    // copying happens under them.
    TMutexLock players(r.Clients->Lock);
    TChannelsLock channels(*r.Channels);
    s.Players = r.Clients->Items.size();
    s.Channels = r.Channels->List().size();
    // Ids are gathered in list order for sdLinks and sdRows, for the link query made after the
    // locks are released.
    if (detail != TSnapshotDetail::sdCounts) {
      ids.reserve(s.Players);
      for (const auto& player : r.Clients->Items) ids.push_back(player->PlayerId);
    }
    if (rows) {
      s.PlayerRows.reserve(s.Players);
      for (const auto& p : r.Clients->Items) {
        TPlayerRow row;
        row.Id = p->PlayerId;
        row.ChannelId = p->ChannelId;
        row.Nick = p->NickName.str();
        row.LogInName = p->LogInName.str();
        row.LoginTime = p->LoginTime;
        row.LastActivity = p->LastActivity;
        row.ChannelPrivileges = p->ChannelPrivileges;
        row.PlayerPrivileges = p->PlayerPrivileges;
        row.PlayerFlags = p->PlayerFlags;
        row.Leaving = p->LeaveAnnounced;
        s.PlayerRows.push_back(std::move(row));
      }
      s.ChannelRows.reserve(s.Channels);
      for (const auto& c : r.Channels->List()) {
        s.ChannelRows.push_back(
            {c->Id, c->Parent, c->Codec, c->Order, c->MaxUsers, c->Flags, c->Name.str()});
      }
    }
  }
  // The buffer's lock (innermost) after the others are released.
  const TTrafficTotals traffic = r.PacketBuffer->GetTrafficTotals();
  s.Traffic = {traffic.PacketsSent, traffic.PacketsReceived, traffic.BytesSent,
               traffic.BytesReceived, traffic.Resends};
  if (detail != TSnapshotDetail::sdCounts) {
    // Queried after the list locks are released, so link data may be from a later moment than the
    // counts.
    for (const TLinkQuality& link : r.PacketBuffer->GetLinkQuality(ids)) {
      s.Links.push_back({link.PacketLoss, link.AveragePing});
    }
  }
  // Empty unless sdRows. A player whose connection is gone by now keeps its zeroed traffic fields.
  for (TPlayerRow& row : s.PlayerRows) {
    TConnectionStats stats;
    if (!r.PacketBuffer->GetConnectionStats(row.Id, stats)) continue;
    row.PacketsSent = stats.PacketsSent;
    row.BytesSent = stats.BytesSent;
    row.PacketsReceived = stats.PacketsReceived;
    row.BytesReceived = stats.BytesReceived;
    row.PacketLoss = stats.PacketLoss;
    row.AveragePing = stats.AveragePing;
    row.PeerIP = std::move(stats.PeerIP);
  }
  return s;
}

size_t TVoiceServer::PlayerCount() const {
  // 0 while the server has no parts.
  return record_->Clients ? record_->Clients->Count() : 0;
}

size_t TVoiceServer::Broadcast(const std::string& text, const std::string& sender) {
  TServerRecord& r = *record_;
  if (!HasParts(r)) return 0;
  // The value a text message from the server carries.
  constexpr uint32_t kServerMessageValue = 255;
  // Encoded once, and each player gets its own clone to send.
  const PacketPtr message = Encode(TTextMessage{text, kServerMessageValue, sender});
  TEventContext ctx(r);
  size_t sent = 0;
  {
    TMutexLock players(ctx.Clients.Lock);
    TChannelsLock channels(ctx.Channels);
    for (const auto& player : ctx.Players) {
      // Only sends that SendTo reports as queued are counted.
      if (SendTo(ctx, *player, message->Clone())) ++sent;
    }
  }
  return sent;
}

TKickOutcome TVoiceServer::Kick(uint32_t player_id, std::string_view nick, std::string_view by_name,
                                std::string_view reason) {
  TServerRecord& r = *record_;
  if (!HasParts(r)) return TKickOutcome::koNoServer;
  TKickOutcome outcome = TKickOutcome::koNoPlayer;
  TEventContext ctx(r);
  {
    TMutexLock players(ctx.Clients.Lock);
    TChannelsLock channels(ctx.Channels);
    // Id 0 never matches. A player already leaving, or one with another nick, gives koNoPlayer.
    TClientObject* target = player_id == 0 ? nullptr : FindPlayer(ctx, player_id);
    if (target != nullptr && !target->LeaveAnnounced && target->NickName.str() == nick) {
      KickFromServer(ctx, *target, 0, by_name, reason);
      outcome = TKickOutcome::koKicked;
    }
  }
  // Written once no lock of the server is held.
  WriteLogLines(ctx.LogLines);
  return outcome;
}

const std::string& TVoiceServer::Key() const {
  return record_->ServerKey;
}

uint64_t TVoiceServer::ListenerTurns() const {
  // Zero with no listener or once stopped; the stop phases before ssStopped still report turns.
  return listener_ && Running() ? listener_->Turns() : 0;
}

const TServerCounters& TVoiceServer::Counters() const {
  return record_->Counters;
}

uint64_t TVoiceServer::Rejected(TRejectReason reason) const {
  return record_->Rejects.Get(reason);
}

void TVoiceServer::HoldListenersForTest(bool held) {
  THVUDPListener::HoldForTest(held);
}

void TVoiceServerInternals::Prepare(TVoiceServer& server, const std::string& config_name,
                                    const TServerSettings& settings) {
  // Makes the same parts as Start, with no socket and no thread; then the channels are loaded
  // under their lock, as the listener would load them.
  server.MakeParts(config_name, settings);
  // The listener thread's first act, here on the caller's thread.
  TChannels& channels = *server.record_->Channels;
  TChannelsLock lock(channels);
  channels.LoadChannels();
}

}  // namespace halvane
