/*
 * Implements TCustomPacketBuffer, which keeps every connection in connections_ and maps each
 * player id to its newest connection in by_player_. Outgoing packets are queued on connections,
 * and ScanSend takes them out in rotation for the sender. Incoming packets are checked in
 * StoreLocked and go either to the connection or to the shared received_queue_. ScanReceive hands
 * these packets out, after any closed or timed-out connection. Two events wake the sender and the
 * listener. Shutdown sets terminated_ and waits for both workers' done bits. mutex_ guards the
 * tables, the queues and the pool, while the traffic totals are atomics.
 */
#include "transport/packet_buffers.h"

#include <algorithm>
#include <cstring>

#include "common/little_endian.h"
#include "common/saturate.h"
#include "logging/log.h"
#include "protocol/packet_headers.h"

namespace halvane {

namespace {

// The done bits of the sender and listener threads. ThreadDone and Shutdown compare threads_done_
// with this value.
constexpr uint8_t kBothWorkers =
    (1u << TCustomPacketBuffer::kSenderThread) | (1u << TCustomPacketBuffer::kListenerThread);

// The event wait for a scan's wait time, lengthened by 2 ms.
uint32_t WaitWithMargin(uint32_t wait_ms) {
  // An infinite wait stays infinite. A finite one is capped at kInfinite − 1, so the margin can
  // never turn it into an infinite wait.
  if (wait_ms == kInfinite) return kInfinite;
  return static_cast<uint32_t>(std::min<uint64_t>(uint64_t{wait_ms} + 2, kInfinite - 1));
}

bool IsClosingOrClosed(TConnectionState state) {
  return state == TConnectionState::csClosing || state == TConnectionState::csClosed;
}

}  // namespace

TCustomPacketBuffer::TCustomPacketBuffer(bool is_server, const TClock& clock)
    : is_server_(is_server),
      clock_(clock),
      received_queue_(kReceivedStartItems, kReceivedGrowBy, kReceivedMaxItems) {}

// Shutdown(0) signals the workers but does not wait for them. The connections and queued packets
// are then destroyed under the lock.
TCustomPacketBuffer::~TCustomPacketBuffer() {
  if (!Terminated()) Shutdown(0);
  TMutexLock lock(mutex_);
  by_player_.clear();
  connections_.clear();
  received_queue_.Clear();
}

TConnectionKey TCustomPacketBuffer::AddConnection(uint32_t player_id, uint32_t connection_id,
                                                  std::string_view peer_ip, uint16_t peer_port,
                                                  uint32_t maintenance_seq_out) {
  // The connection is built before the lock is taken. Only the key and the two tables change under
  // it.
  auto connection = std::make_unique<TSingleConnection>(
      is_server_, clock_, player_id, connection_id, peer_ip, peer_port, maintenance_seq_out);
  TMutexLock lock(mutex_);
  // Pre-increment makes the first key 1, so kNone never names a connection.
  const auto key = static_cast<TConnectionKey>(++last_key_);
  connection->SetKey(key);
  // An older connection with the same player id stays in connections_. RemoveLocked maps the id
  // back to it when this one goes.
  by_player_[player_id] = connection.get();  // the newest wins
  connections_.push_back(std::move(connection));
  // Both waits may be sleeping without a limit (no connection had a
  // deadline); the new connection's timers count from now.
  receive_event_.SetEvent();
  send_event_.SetEvent();
  return key;
}

// Removes only the connection that by_player_ names for the id. Older connections with that id
// remain.
void TCustomPacketBuffer::RemoveConnection(uint32_t player_id) {
  std::unique_ptr<TSingleConnection> removed;  // destroyed after the lock is released
  TMutexLock lock(mutex_);
  auto newest = by_player_.find(player_id);
  if (newest == by_player_.end()) return;
  // Searched from the back, where newer connections were appended.
  for (size_t i = connections_.size(); i-- > 0;) {
    if (connections_[i].get() == newest->second) {
      RemoveLocked(i, removed);
      break;
    }
  }
}

void TCustomPacketBuffer::RemoveConnection(TConnectionKey key) {
  // kNone names no connection, so there is nothing to search for.
  if (key == TConnectionKey::kNone) return;
  std::unique_ptr<TSingleConnection> removed;  // destroyed after the lock is released
  TMutexLock lock(mutex_);
  for (size_t i = connections_.size(); i-- > 0;) {
    if (connections_[i]->Key() == key) {
      RemoveLocked(i, removed);
      break;
    }
  }
}

void TCustomPacketBuffer::RemoveLocked(size_t index, std::unique_ptr<TSingleConnection>& removed) {
  removed = std::move(connections_[index]);
  // The scan indices are not moved. ScanSend and ScanReceive reset an index that has run past the
  // end.
  connections_.erase(connections_.begin() + static_cast<std::ptrdiff_t>(index));
  // Wakes WaitForNoConnections once the last connection is gone.
  if (connections_.empty()) no_connections_.notify_all();
  const uint32_t player_id = removed->PlayerId();
  auto mapped = by_player_.find(player_id);
  // The map only changes when the removed connection was the one it named.
  if (mapped == by_player_.end() || mapped->second != removed.get()) return;
  // An older connection of the same player id (a refused login, say) is
  // found again from now on.
  by_player_.erase(mapped);
  // The newest remaining connection with the id takes its place. If there is none, the id has no
  // entry.
  for (size_t i = connections_.size(); i-- > 0;) {
    if (connections_[i]->PlayerId() == player_id) {
      by_player_[player_id] = connections_[i].get();
      break;
    }
  }
}

// Caller holds mutex_. Gives the newest connection of the id, or null.
TSingleConnection* TCustomPacketBuffer::FindLocked(uint32_t player_id) const {
  auto it = by_player_.find(player_id);
  return it == by_player_.end() ? nullptr : it->second;
}

TCustomPacketBuffer::TSendOutcome TCustomPacketBuffer::SendPacket(PacketPtr packet,
                                                                  bool close_afterwards) {
  if (!packet) return TSendOutcome::soDropped;
  {
    TMutexLock lock(mutex_);
    PacketKind kind = KindOf(*packet);
    if (kind == PacketKind::None) return TSendOutcome::soDropped;  // "Invalid packet on buffer"
    // Routed by the player id inside the packet, so only the newest connection of that id can be
    // sent to.
    TSingleConnection* connection = FindLocked(halvane::PlayerId(*packet));
    if (connection == nullptr) return TSendOutcome::soDropped;
    // "Sending packet to closing or closed connection": dropped silently.
    if (IsClosingOrClosed(connection->State())) return TSendOutcome::soDropped;
    bool queued = false;
    if (kind == PacketKind::Command) {
      queued = connection->QueueCommand(std::move(packet));
    } else if (kind == (is_server_ ? PacketKind::VoiceS2C : PacketKind::VoiceC2S)) {
      queued = connection->QueueVoice(std::move(packet));
    } else if (kind == PacketKind::Maintenance) {
      queued = connection->QueueMaintenance(std::move(packet));
    } else {
      // "Invalid packet on buffer": an ACK or voice of the wrong direction.
      return TSendOutcome::soDropped;
    }
    // A refused packet leaves the connection open, even when close_afterwards was asked for.
    if (!queued) return TSendOutcome::soQueueFull;
    if (close_afterwards) connection->BeginClosing();
  }
  // Signalled after the lock has been released.
  send_event_.SetEvent();
  return TSendOutcome::soQueued;
}

std::optional<TRejectReason> TCustomPacketBuffer::StoreReceivedPacket(PacketPtr packet) {
  if (!packet || Terminated()) return std::nullopt;  // nobody would take it any more
  // Counted as soon as it arrives while running, including packets rejected below.
  packets_received_.fetch_add(1, std::memory_order_relaxed);
  bytes_received_.fetch_add(static_cast<int64_t>(packet->Size()), std::memory_order_relaxed);

  TOutcome outcome;
  std::optional<TRejectReason> rejected;
  {
    TMutexLock lock(mutex_);
    rejected = StoreLocked(std::move(packet), outcome);
  }
  // The events and the log line come after the lock is released.
  Wake(outcome);
  if (rejected == TRejectReason::rrUnknownPlayer) {
    LogFmt(lmtError, lmdAll, "StoreReceivedPacket", "playerid %1 not found",
           {outcome.unknown_player});
  }
  return rejected;
}

std::optional<TRejectReason> TCustomPacketBuffer::StoreLocked(PacketPtr packet, TOutcome& outcome) {
  TPacket& p = *packet;
  const PacketKind kind = KindOf(p);
  // Kind, checksum and direction are checked before any id is read from the packet.
  if (kind == PacketKind::None) return TRejectReason::rrNoKind;
  if (!IsValid(p)) return TRejectReason::rrBadChecksum;
  if (!is_server_ && kind == PacketKind::VoiceC2S) return TRejectReason::rrVoiceC2SOnClient;
  if (is_server_ && kind == PacketKind::VoiceS2C) return TRejectReason::rrVoiceS2COnServer;

  const uint32_t player_id = halvane::PlayerId(p);
  const uint32_t connection_id = halvane::ConnectionId(p);
  if (kind == PacketKind::Maintenance) {
    // Login traffic precedes the connection. A server's accepted login reply
    // already names the new player at byte 8, so the client takes every
    // reply with connection id 0.
    uint16_t type = TMaintenanceView(p).Type();
    bool login = is_server_ ? type == kMaintLoginRequest && player_id == 0 && connection_id == 0
                            : type == kMaintLoginReply && connection_id == 0;
    // A login is delivered with no counting connection, so it appears in no connection's
    // statistics.
    if (login) return DeliverLocked(std::move(packet), nullptr, outcome);
  }

  TSingleConnection* connection = FindLocked(player_id);
  if (connection == nullptr) {
    outcome.unknown_player = player_id;
    return TRejectReason::rrUnknownPlayer;
  }
  // Only the connection id of the newest connection for the player is accepted. A packet of an
  // older connection with that id is rejected.
  if (connection_id != connection->ConnectionId()) return TRejectReason::rrWrongConnection;
  if (connection->State() == TConnectionState::csClosed) return TRejectReason::rrAfterClose;
  // Each packet that passes these checks records its sender's address and port. It also restarts
  // the receive clock that TimeUntilTimeout measures.
  connection->SetPeer(p.PeerIP, p.PeerPort);
  connection->RestartReceiveClock();

  switch (kind) {
    case PacketKind::Ack: {
      TAckView ack(p);
      // When the ACK closed the connection, the listener is woken so that ScanReceive reports the
      // close.
      if (connection->ProcessAck(ack.Sequence(), ack.ResendCount())) {
        outcome.wake_send = true;
        if (connection->State() == TConnectionState::csClosed) outcome.wake_receive = true;
      }
      return std::nullopt;
    }
    case PacketKind::Command: {
      TCommandView command(p);
      bool closing = IsClosingOrClosed(connection->State());
      // The full-queue check applies only while the connection is open and only when IsNextCommand
      // holds for the sequence. Other commands reach HandleCommand without it.
      if (!closing && connection->IsNextCommand(command.Sequence()) && received_queue_.AtBound()) {
        // Acknowledging a command that cannot be delivered would lose it for
        // good; unacknowledged, the peer sends it again.
        return TRejectReason::rrQueueFull;
      }
      const TSingleConnection::TCommandReceipt receipt =
          connection->HandleCommand(command.Sequence(), command.ResendCount(), p.Size());
      if (receipt == TSingleConnection::TCommandReceipt::crNoRoom) {
        // Its ACK has no room: unacknowledged, it comes again.
        return TRejectReason::rrQueueFull;
      }
      outcome.wake_send = true;  // its ACK waits in the connection's queue
      // A duplicate is acknowledged again but not delivered twice. A new command on a closing
      // connection is acknowledged, then rejected below.
      if (receipt == TSingleConnection::TCommandReceipt::crDuplicate) return std::nullopt;
      if (closing) return TRejectReason::rrCommandWhileClosing;
      return DeliverLocked(std::move(packet), connection, outcome);
    }
    case PacketKind::VoiceC2S:
    case PacketKind::VoiceS2C: {
      // Voice on a connection still in csLogin is refused.
      if (connection->State() == TConnectionState::csLogin) {
        return TRejectReason::rrVoiceDuringLogin;
      }
      connection->ReceiveVoice(TVoiceView(p).VoiceSequence());
      return DeliverLocked(std::move(packet), connection, outcome);
    }
    case PacketKind::Maintenance:
      // Maintenance for an existing connection is handled by the connection and never reaches
      // received_queue_.
      if (connection->ReceiveMaintenance(std::move(packet))) outcome.wake_send = true;
      return std::nullopt;
    case PacketKind::None:
      break;
  }
  return std::nullopt;
}

std::optional<TRejectReason> TCustomPacketBuffer::DeliverLocked(PacketPtr packet,
                                                                TSingleConnection* counting,
                                                                TOutcome& outcome) {
  // Checked before CountReceived, so a refused packet is not counted in the connection's
  // statistics.
  if (received_queue_.AtBound()) return TRejectReason::rrQueueFull;
  if (counting != nullptr) counting->CountReceived(*packet);
  // AtBound was checked above: the push cannot be refused.
  (void)received_queue_.Push(std::move(packet));
  outcome.wake_receive = true;
  return std::nullopt;
}

void TCustomPacketBuffer::Wake(const TOutcome& outcome) {
  if (outcome.wake_send) send_event_.SetEvent();
  if (outcome.wake_receive) receive_event_.SetEvent();
}

void TCustomPacketBuffer::ScanSend(std::vector<PacketPtr>& out, size_t max, uint32_t& wait_ms,
                                   bool take_turn, bool waits) {
  // Reset before looking: a signal given after this point is kept, and
  // whatever was signalled before it is seen by the scan. Only the taker
  // that sleeps on the event may reset it; another one would swallow a
  // signal meant for the sleeper.
  if (waits) send_event_.ResetEvent();
  TOutcome outcome;
  wait_ms = kInfinite;
  {
    TMutexLock lock(mutex_);
    if (take_turn && send_turn_taken_) {
      // Another thread is sending a batch; it wakes this one when done.
      send_waiting_ = true;
      return;
    }
    THighPerformanceTime now(clock_);
    const size_t n = connections_.size();
    // Connections removed since the last scan can leave the index past the end.
    if (send_index_ >= n) send_index_ = 0;
    packet_taken_ = false;
    // Visit connections in rotation, one packet per visit, until the batch
    // is full or a whole round since the last packet found gave nothing.
    size_t fruitless = 0;
    // Example with three connections, where only A has 5 packets: A gives one packet each round
    // and resets fruitless. After the fifth packet, A, B and C give nothing, so fruitless reaches
    // 3 and the loop ends. With no connections the loop never runs.
    while (out.size() < max && fruitless < n) {
      TSingleConnection& connection = *connections_[send_index_];
      send_index_ = (send_index_ + 1) % n;
      ++fruitless;
      if (connection.State() == TConnectionState::csClosed) continue;
      const uint64_t resent_before = connection.Resends();
      PacketPtr packet = connection.GetNextPacket(now);
      // A changed resend count shows that GetNextPacket resent. resends_ grows by one per such
      // visit.
      if (connection.Resends() != resent_before) {
        resends_.store(resends_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
      }
      if (connection.State() == TConnectionState::csClosed) {
        outcome.wake_receive = true;  // gave up on its command: the listener must hear of it
        continue;
      }
      if (packet) {
        // A command sent by a taker that does not wait puts a resend timer
        // in place that the sleeping taker's deadline does not know of.
        if (!waits && IsCommand(*packet)) sleeper_must_rescan_ = true;
        out.push_back(std::move(packet));
        fruitless = 0;
      } else {
        // Only connections that gave nothing bound the wait. wait_ms becomes the earliest time one
        // of them has something to send.
        wait_ms = std::min(wait_ms, connection.TimeUntilNextSend(now));
      }
    }
    // Read by Settled: a scan that took packets means traffic is still moving.
    packet_taken_ = !out.empty();
    // The turn is only taken for a non-empty batch. ReturnSent gives it back.
    if (take_turn && !out.empty()) send_turn_taken_ = true;
  }
  Wake(outcome);
}

// Voice packets of either direction go to pool_ until it holds kPoolMaxPackets, for
// SendVoiceCopies to reuse. Other packets are moved to the front of batch, and null entries are
// dropped.
void TCustomPacketBuffer::RecycleLocked(std::vector<PacketPtr>& batch) {
  size_t kept = 0;
  for (PacketPtr& packet : batch) {
    if (packet && pool_.size() < kPoolMaxPackets && KindOf(*packet) != PacketKind::None &&
        (IsVoiceS2C(*packet) || IsVoiceC2S(*packet))) {
      pool_.push_back(std::move(packet));
    } else if (packet) {
      batch[kept++] = std::move(packet);
    }
  }
  batch.resize(kept);
}

// Reuses the last pooled packet or allocates a new one. Sets it to the requested size at position
// 0; SendVoiceCopies then writes all of its bytes.
PacketPtr TCustomPacketBuffer::TakePooledLocked(size_t size) {
  PacketPtr packet;
  if (!pool_.empty()) {
    packet = std::move(pool_.back());
    pool_.pop_back();
  } else {
    packet = std::make_unique<TPacket>();
  }
  packet->SetSize(size);
  packet->Seek(0);
  return packet;
}

size_t TCustomPacketBuffer::PooledPackets() const {
  TMutexLock lock(mutex_);
  return pool_.size();
}

namespace {
// The one-packet forms scan into this, so that they allocate nothing per call.
std::vector<PacketPtr>& OnePacket() {
  // Each thread has its own vector, so concurrent callers do not share it. It is emptied on every
  // call.
  thread_local std::vector<PacketPtr> one;
  one.clear();
  return one;
}
}  // namespace

// Takes one packet without the send turn and without waiting or resetting the event. wait_ms is
// written in every case, and is kInfinite after termination.
PacketPtr TCustomPacketBuffer::PollPacketToSend(uint32_t* wait_ms) {
  uint32_t wait = kInfinite;
  std::vector<PacketPtr>& batch = OnePacket();
  if (!Terminated()) ScanSend(batch, 1, wait, false, false);
  if (wait_ms != nullptr) *wait_ms = wait;
  if (batch.empty()) return nullptr;
  packets_sent_.fetch_add(1, std::memory_order_relaxed);
  bytes_sent_.fetch_add(static_cast<int64_t>(batch[0]->Size()), std::memory_order_relaxed);
  PacketPtr packet = std::move(batch[0]);
  batch.clear();
  return packet;
}

// Waits until a packet is ready or the buffer is terminated, without taking the send turn.
PacketPtr TCustomPacketBuffer::GetPacketToSend() {
  std::vector<PacketPtr>& batch = OnePacket();
  if (!TakeToSend(batch, 1, false, true)) return nullptr;
  PacketPtr packet = std::move(batch[0]);
  batch.clear();
  return packet;
}

// Takes the send turn and waits. The batch from the previous call is given back first.
bool TCustomPacketBuffer::GetPacketsToSend(std::vector<PacketPtr>& batch, size_t max) {
  return TakeToSend(batch, max, true, true);
}

// Like GetPacketsToSend, but returns at once when nothing is ready.
bool TCustomPacketBuffer::TryTakePacketsToSend(std::vector<PacketPtr>& batch, size_t max) {
  return TakeToSend(batch, max, true, false);
}

void TCustomPacketBuffer::ReturnSent(std::vector<PacketPtr>& batch) {
  // ScanSend takes the turn only for a non-empty batch, so an empty batch has no turn to release.
  if (batch.empty()) return;
  bool wake = false;
  {
    TMutexLock lock(mutex_);
    RecycleLocked(batch);
    // Only the holder of the turn has a batch to give back.
    send_turn_taken_ = false;
    // A taker that found the turn taken, or a command sent by a non-waiting taker, needs the
    // sleeping taker to scan again.
    wake = send_waiting_ || sleeper_must_rescan_;
    send_waiting_ = false;
    sleeper_must_rescan_ = false;
  }
  batch.clear();  // what was not kept is destroyed outside the lock
  if (wake) send_event_.SetEvent();
}

bool TCustomPacketBuffer::TakeToSend(std::vector<PacketPtr>& batch, size_t max, bool take_turn,
                                     bool wait) {
  // The previous batch goes back first. This also frees the send turn before this scan asks for
  // it.
  ReturnSent(batch);
  if (Terminated() || max == 0) return false;
  uint32_t wait_ms = kInfinite;
  ScanSend(batch, max, wait_ms, take_turn, wait);
  while (wait && batch.empty() && !Terminated()) {
    // The event or the deadline of the earliest resend ends the wait. In either case the scan runs
    // again.
    send_event_.WaitFor(WaitWithMargin(wait_ms));
    if (Terminated()) break;
    ScanSend(batch, max, wait_ms, take_turn, wait);
  }
  // A scan that raced the shutdown answers what it found, uncounted.
  if (batch.empty() || Terminated()) return !batch.empty();
  int64_t bytes = 0;
  for (const PacketPtr& packet : batch) bytes += static_cast<int64_t>(packet->Size());
  packets_sent_.fetch_add(batch.size(), std::memory_order_relaxed);
  bytes_sent_.fetch_add(bytes, std::memory_order_relaxed);
  return true;
}

size_t TCustomPacketBuffer::SendVoiceCopies(std::span<const uint8_t> header,
                                            std::span<const uint8_t> body,
                                            std::span<const TVoiceReceiver> receivers,
                                            std::vector<uint32_t>* full, bool wake_sender) {
  // Only voice of the role's outgoing direction goes on a voice queue.
  const size_t header_size = is_server_ ? kVoiceS2CHeaderSize : kVoiceC2SHeaderSize;
  // With no receivers, or a header shorter than the role's voice header, nothing is queued.
  if (header.size() < header_size || receivers.empty()) return 0;
  // The header must carry the magic of this side's outgoing voice.
  if (GetU16(header.data(), 0) != (is_server_ ? kMagicVoiceS2C : kMagicVoiceC2S)) return 0;
  const size_t size = header.size() + body.size();
  size_t queued = 0;
  {
    TMutexLock lock(mutex_);
    for (const TVoiceReceiver& receiver : receivers) {
      TSingleConnection* connection = FindLocked(receiver.PlayerId);
      // Unknown receivers and closing or closed connections are skipped. They are not reported in
      // full.
      if (connection == nullptr || IsClosingOrClosed(connection->State())) continue;
      PacketPtr packet = TakePooledLocked(size);
      uint8_t* p = packet->Data();
      std::memcpy(p, header.data(), header.size());
      if (!body.empty()) std::memcpy(p + header.size(), body.data(), body.size());
      // Each copy gets its receiver's selector byte, connection id and player id, which overwrite
      // those copied from the header.
      TVoiceView view(*packet);
      view.SetSelector(receiver.Byte2);
      view.SetConnectionId(receiver.ConnectionId);
      view.SetPlayerId(receiver.PlayerId);
      if (connection->QueueVoice(std::move(packet))) {
        ++queued;
      } else if (full != nullptr) {
        full->push_back(receiver.PlayerId);
      }
    }
  }
  // Returns how many copies were queued. The sender is woken only when at least one was queued and
  // wake_sender is set.
  if (queued > 0 && wake_sender) send_event_.SetEvent();
  return queued;
}

std::optional<TReceived> TCustomPacketBuffer::ScanReceive(uint32_t& wait_ms) {
  wait_ms = kInfinite;
  // After Shutdown every call answers reTerminated. This also ends the loop in WaitForReceived.
  if (Terminated()) return TReceived{0, TReceiveEvent::reTerminated, nullptr};
  // Reset before looking, so that a packet stored after this point sets the event again.
  receive_event_.ResetEvent();
  TMutexLock lock(mutex_);
  THighPerformanceTime now(clock_);
  const size_t n = connections_.size();
  if (receive_index_ >= n) receive_index_ = 0;
  // Read by Settled while an event is being handed out.
  event_taken_ = true;  // cleared below when there is nothing to take
  for (size_t visited = 0; visited < n; ++visited) {
    TSingleConnection& connection = *connections_[receive_index_];
    receive_index_ = (receive_index_ + 1) % n;
    // Closed and timed-out connections come before any queued packet, one event per call. The
    // rotation makes the next call start after this connection.
    if (connection.CheckClosed(now)) {
      return TReceived{connection.PlayerId(), TReceiveEvent::reClosed, nullptr, connection.Key()};
    }
    uint32_t left = connection.TimeUntilTimeout(now);
    if (left == 0) {
      return TReceived{connection.PlayerId(), TReceiveEvent::reTimedOut, nullptr, connection.Key()};
    }
    // wait_ms becomes the smallest time left until any connection times out.
    wait_ms = std::min(wait_ms, left);
  }
  if (PacketPtr packet = received_queue_.Pop()) {
    const uint32_t player_id = halvane::PlayerId(*packet);
    // Only the newest connection of a player id takes packets, so the one
    // that took this packet is the newest unless it has been replaced or
    // removed since (its connection id tells).
    TConnectionKey key = TConnectionKey::kNone;
    const TSingleConnection* through = FindLocked(player_id);
    // A maintenance packet never carries a key. Neither does a packet whose connection has been
    // replaced or removed.
    if (!IsMaintenance(*packet) && through != nullptr &&
        through->ConnectionId() == halvane::ConnectionId(*packet)) {
      key = through->Key();
    }
    return TReceived{player_id, TReceiveEvent::rePacket, std::move(packet), key};
  }
  event_taken_ = false;
  return std::nullopt;
}

std::optional<TReceived> TCustomPacketBuffer::PollReceived(uint32_t* wait_ms) {
  uint32_t wait = kInfinite;
  std::optional<TReceived> received = ScanReceive(wait);
  if (wait_ms != nullptr) *wait_ms = wait;
  return received;
}

TReceived TCustomPacketBuffer::WaitForReceived() {
  uint32_t wait = kInfinite;
  std::optional<TReceived> received = ScanReceive(wait);
  while (!received) {
    // Loops until some event arrives. Termination always yields one, so the loop ends.
    receive_event_.WaitFor(WaitWithMargin(wait));
    received = ScanReceive(wait);
  }
  return std::move(*received);
}

std::optional<TReceived> TCustomPacketBuffer::WaitForReceived(uint32_t max_wait_ms) {
  uint32_t wait = kInfinite;
  std::optional<TReceived> received = ScanReceive(wait);
  if (!received) {
    // Waits at most once, for no longer than max_wait_ms. Gives nullopt when nothing came in that
    // time.
    receive_event_.WaitFor(std::min(WaitWithMargin(wait), max_wait_ms));
    received = ScanReceive(wait);
  }
  return received;
}

bool TCustomPacketBuffer::GetConnectionStats(uint32_t player_id, TConnectionStats& stats) const {
  // PeerIP is cleared before the lookup and ConnectionId is set to 0 on failure, so a missing
  // player leaves neither field stale.
  stats.PeerIP.clear();
  TMutexLock lock(mutex_);
  const TSingleConnection* connection = FindLocked(player_id);
  if (connection == nullptr) {
    stats.ConnectionId = 0;
    return false;
  }
  stats.ConnectionId = connection->ConnectionId();
  stats.PacketsSent = SaturateU32(connection->PacketsSent());
  stats.BytesSent = SaturateU32(connection->BytesSent());
  stats.PacketsReceived = SaturateU32(connection->PacketsReceived());
  stats.BytesReceived = SaturateU32(connection->BytesReceived());
  stats.PeerIP = connection->PeerIP();
  stats.PeerPort = connection->PeerPort();
  stats.PacketLoss = connection->PacketLoss();
  // The ping is clamped into the 16-bit field: −1 gives 0, and 70000 gives 65535.
  stats.AveragePing =
      static_cast<uint16_t>(std::clamp<int32_t>(connection->AveragePing(), 0, 65535));
  return true;
}

TBufferStats TCustomPacketBuffer::GetBufferStats() const {
  return TBufferStats{SaturateU32(packets_sent_.load(std::memory_order_relaxed)),
                      SaturateU32(packets_received_.load(std::memory_order_relaxed)),
                      bytes_sent_.load(std::memory_order_relaxed),
                      bytes_received_.load(std::memory_order_relaxed)};
}

TTrafficTotals TCustomPacketBuffer::GetTrafficTotals() const {
  return TTrafficTotals{packets_sent_.load(std::memory_order_relaxed),
                        packets_received_.load(std::memory_order_relaxed),
                        static_cast<uint64_t>(bytes_sent_.load(std::memory_order_relaxed)),
                        static_cast<uint64_t>(bytes_received_.load(std::memory_order_relaxed)),
                        resends_.load(std::memory_order_relaxed)};
}

std::vector<TLinkQuality> TCustomPacketBuffer::GetLinkQuality(
    std::span<const uint32_t> player_ids) const {
  std::vector<TLinkQuality> qualities;
  qualities.reserve(player_ids.size());
  TMutexLock lock(mutex_);
  for (uint32_t player_id : player_ids) {
    // Unknown ids are skipped, so the result can be shorter than player_ids and its positions need
    // not match them.
    if (const TSingleConnection* connection = FindLocked(player_id)) {
      qualities.push_back({connection->PacketLoss(), connection->AveragePing()});
    }
  }
  return qualities;
}

int TCustomPacketBuffer::ConnectionCount() const {
  TMutexLock lock(mutex_);
  return static_cast<int>(connections_.size());
}

bool TCustomPacketBuffer::WaitForNoConnections(std::chrono::steady_clock::time_point deadline) {
  TMutexLock lock(mutex_);
  // Ends when the table empties, the buffer is terminated, or the deadline passes. The answer is
  // whether the table is empty.
  while (!connections_.empty() && !terminated_.load(std::memory_order_acquire)) {
    if (no_connections_.wait_until(mutex_, deadline) == std::cv_status::timeout) break;
  }
  return connections_.empty();
}

std::optional<TConnectionState> TCustomPacketBuffer::ConnectionState(uint32_t player_id) const {
  TMutexLock lock(mutex_);
  const TSingleConnection* connection = FindLocked(player_id);
  if (connection == nullptr) return std::nullopt;
  return connection->State();
}

int32_t TCustomPacketBuffer::ReceivedCount() const {
  TMutexLock lock(mutex_);
  return received_queue_.Count();
}

bool TCustomPacketBuffer::Settled() const {
  TMutexLock lock(mutex_);
  // Not settled while an event or batch is being handed out, or while received packets wait.
  if (event_taken_ || packet_taken_ || received_queue_.Count() > 0) return false;
  for (const auto& connection : connections_) {
    if (connection->State() == TConnectionState::csClosed) return false;  // an event to come
    if (connection->HasCommandInFlight() || connection->QueuedAcks() > 0 ||
        connection->QueuedCommands() > 0 || connection->QueuedVoice() > 0 ||
        connection->QueuedMaintenance() > 0) {
      return false;
    }
  }
  return true;
}

void TCustomPacketBuffer::ThreadDone(int index) {
  // Only indices 0 to 7 fit the 8-bit mask. Others are ignored.
  if (index < 0 || index > 7) return;
  uint8_t bit = static_cast<uint8_t>(1u << index);
  // fetch_or gives the old bits, so OR-ing the bit in again gives the new value. The event is set
  // when both worker bits are set.
  uint8_t now = static_cast<uint8_t>(threads_done_.fetch_or(bit, std::memory_order_acq_rel) | bit);
  if (now == kBothWorkers) threads_done_event_.SetEvent();
}

bool TCustomPacketBuffer::IsThreadDone(int index) const {
  if (index < 0 || index > 7) return false;
  return (threads_done_.load(std::memory_order_acquire) & (1u << index)) != 0;
}

bool TCustomPacketBuffer::Shutdown(uint32_t wait_ms) {
  // Set before the events, so that a woken worker sees termination.
  terminated_.store(true, std::memory_order_release);
  receive_event_.SetEvent();
  send_event_.SetEvent();
  {
    // A waiter checks terminated_ under the lock: once this hold is over it
    // is either asleep (and woken below) or has seen it.
    TMutexLock lock(mutex_);
  }
  no_connections_.notify_all();
  // With both workers already done the answer is true. With wait_ms 0 it is false, with no wait.
  if (threads_done_.load(std::memory_order_acquire) == kBothWorkers) return true;
  if (wait_ms == 0) return false;
  // A single wait. The answer is whether both bits are set afterwards.
  threads_done_event_.WaitFor(wait_ms);
  return threads_done_.load(std::memory_order_acquire) == kBothWorkers;
}

}  // namespace halvane
