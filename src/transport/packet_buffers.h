#pragma once
// TCustomPacketBuffer: the meeting point of a virtual server's three transport
// threads, holding the table of connections (keyed by player id) and the
// queue of delivered packets.
//
// - The UDP receive thread hands every datagram to StoreReceivedPacket, which
//   validates it against the table, acknowledges commands and delivers what
//   the delivery rules keep.
// - The listener takes delivered packets and connection events from
//   WaitForReceived and gives packets to send to SendPacket.
// - The sender thread takes the next packet for the wire from
//   GetPacketToSend; connections take turns, one packet per turn.
//
// Thread safety: every operation may be called from any thread. One mutex
// guards the table, every connection with its queues and stopwatches, the
// delivered-packet queue and the rotation indices (GUARDED_BY below). It is
// the innermost lock of the server: nothing is called out of the buffer while
// it is held (no logging, no event, no socket), the waits happen outside it,
// and no public operation may be called with it held (EXCLUDES). The traffic
// counters are atomics and are read without it.
//
// Time is read from the injected clock only, so tests drive it by hand.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/clock.h"
#include "common/mutex.h"
#include "common/thread_annotations.h"
#include "protocol/packet.h"
#include "protocol/reject_reason.h"
#include "transport/fifo_list.h"
#include "transport/single_connection.h"
#include "transport/windows_event.h"

namespace halvane {

enum class TReceiveEvent : uint8_t { rePacket, reTimedOut, reClosed, reTerminated };

// Statistics of one connection. Counts above 4294967295 are reported as
// 4294967295; PacketLoss is in hundredths of a percent.
struct TConnectionStats {
  uint32_t ConnectionId = 0;
  uint32_t PacketsSent = 0;
  uint32_t BytesSent = 0;
  uint32_t PacketsReceived = 0;
  uint32_t BytesReceived = 0;
  std::string PeerIP;
  uint16_t PeerPort = 0;
  uint16_t PacketLoss = 0;
  uint16_t AveragePing = 0;
};

// Statistics of the whole buffer: packets handed to the sender, datagrams
// given to StoreReceivedPacket (valid or not).
struct TBufferStats {
  uint32_t PacketsSent;
  uint32_t PacketsReceived;
  int64_t BytesSent;
  int64_t BytesReceived;
};

// The buffer's traffic in full 64-bit counts, for monitoring: datagrams
// given to StoreReceivedPacket and packets handed to the sender (as
// TBufferStats, unsaturated), and commands sent again for want of an
// acknowledgement.
struct TTrafficTotals {
  uint64_t PacketsSent = 0;
  uint64_t PacketsReceived = 0;
  uint64_t BytesSent = 0;
  uint64_t BytesReceived = 0;
  uint64_t Resends = 0;
};

// How one connection fares: lost packets in hundredths of a percent, the
// average ping in milliseconds.
struct TLinkQuality {
  uint16_t PacketLoss = 0;
  int32_t AveragePing = 0;
};

// One answer of WaitForReceived. Packet is set for rePacket only.
// Connection names the connection that timed out or closed, or the one a
// delivered packet came through (kNone for a login request, which has none,
// and for a connection removed since).
struct TReceived {
  uint32_t PlayerId = 0;
  TReceiveEvent Event = TReceiveEvent::reTerminated;
  PacketPtr Packet;
  TConnectionKey Connection = TConnectionKey::kNone;
};

class TCustomPacketBuffer {
 public:
  static constexpr int32_t kReceivedStartItems = 512;
  static constexpr int32_t kReceivedGrowBy = 512;
  static constexpr int32_t kReceivedMaxItems = 4096;
  static constexpr uint32_t kShutdownWaitMs = 2000;
  // Spare voice packets kept for reuse at most.
  static constexpr size_t kPoolMaxPackets = 2048;
  // Thread indices for ThreadDone.
  static constexpr int kSenderThread = 0;
  static constexpr int kListenerThread = 1;

  explicit TCustomPacketBuffer(bool is_server, const TClock& clock = SystemClock());
  // Terminates (without waiting, see Shutdown) and destroys every connection
  // and queued packet. The owner joins its worker threads first.
  ~TCustomPacketBuffer();

  TCustomPacketBuffer(const TCustomPacketBuffer&) = delete;
  TCustomPacketBuffer& operator=(const TCustomPacketBuffer&) = delete;

  // Appends a connection in the buffer's role, state csLogin, and answers
  // its key. Packets for its player id go to it until a newer connection of
  // the same player id is added.
  TConnectionKey AddConnection(uint32_t player_id, uint32_t connection_id, std::string_view peer_ip,
                               uint16_t peer_port, uint32_t maintenance_seq_out) EXCLUDES(mutex_);
  // Destroys the newest connection of the player with its queued packets.
  void RemoveConnection(uint32_t player_id) EXCLUDES(mutex_);
  // Destroys exactly this connection with its queued packets; nothing when
  // it is gone already. Packets for its player id go to the newest
  // connection of that id that is left.
  void RemoveConnection(TConnectionKey key) EXCLUDES(mutex_);

  // Queues a packet on the connection of its player id (header byte 8).
  // soDropped: no such connection, a closing or closed connection, a packet
  // that cannot go on a queue (ACK, voice of the wrong direction, no kind).
  // soQueueFull: the connection's queue is at its bound (a peer that does
  // not read); nothing changes then. The packet is gone unless soQueued.
  // With `close_afterwards` the connection becomes csClosing once queued.
  enum class TSendOutcome { soQueued, soDropped, soQueueFull };
  TSendOutcome SendPacket(PacketPtr packet, bool close_afterwards) EXCLUDES(mutex_);
  // Takes a received datagram (PeerIP/PeerPort set) and answers why it was
  // rejected, or nothing when it was taken; the packet is gone either way.
  // A datagram for an unknown player is also logged ("playerid %1 not
  // found"). After Shutdown every datagram is discarded without a reason.
  std::optional<TRejectReason> StoreReceivedPacket(PacketPtr packet) EXCLUDES(mutex_);

  // Blocks until there is a connection event or a delivered packet. Closed
  // and timed-out connections are reported at every call until removed.
  TReceived WaitForReceived() EXCLUDES(mutex_);
  // The same, but gives up after about `max_wait_ms` without an event
  // (nullopt), so that a waiting thread still comes round now and then.
  std::optional<TReceived> WaitForReceived(uint32_t max_wait_ms) EXCLUDES(mutex_);
  // Blocks until a packet must be sent; nullptr once terminated.
  PacketPtr GetPacketToSend() EXCLUDES(mutex_);
  // The batched form for the sender thread: first takes back the packets
  // that `batch` still holds (sent ones; voice packets are kept for reuse),
  // then blocks like GetPacketToSend and fills `batch` with up to `max`
  // packets, taken in the same rotation (one per connection per turn, each
  // connection's packets in order). False, with `batch` empty, once
  // terminated.
  bool GetPacketsToSend(std::vector<PacketPtr>& batch, size_t max) EXCLUDES(mutex_);
  // The same without waiting, for a thread that sends what it has just
  // queued itself instead of waking the sender thread: false (with `batch`
  // empty) when nothing is due or another thread is sending a batch, which
  // then takes these packets after its own.
  //
  // Whoever takes a batch this way or through GetPacketsToSend holds the
  // send turn until it hands the batch back (ReturnSent, or its next call):
  // one batch is on its way to the wire at a time, so each connection's
  // packets leave in order whichever thread sends them.
  bool TryTakePacketsToSend(std::vector<PacketPtr>& batch, size_t max) EXCLUDES(mutex_);
  void ReturnSent(std::vector<PacketPtr>& batch) EXCLUDES(mutex_);

  // One relayed voice frame for each receiver: `header` (the VOICES2C or,
  // in the client role, VOICEC2S header) followed by `body`, with the
  // receiver's byte 2, connection id (byte 4) and player id (byte 8). Each
  // copy is routed like SendPacket but all of them under one hold of the
  // lock, into packets kept from earlier sends, and the sender is woken
  // once. A receiver whose voice queue is at its bound loses its copy; its
  // player id is added to `full` (when given) so that the caller can report
  // it outside the lock. Answers how many copies were queued. Without
  // `wake_sender` the caller sends them itself (TryTakePacketsToSend).
  struct TVoiceReceiver {
    uint32_t PlayerId;
    uint32_t ConnectionId;
    uint8_t Byte2;
  };
  size_t SendVoiceCopies(std::span<const uint8_t> header, std::span<const uint8_t> body,
                         std::span<const TVoiceReceiver> receivers,
                         std::vector<uint32_t>* full = nullptr, bool wake_sender = true)
      EXCLUDES(mutex_);
  // Voice packets kept for reuse.
  size_t PooledPackets() const EXCLUDES(mutex_);
  // One scan of each side without waiting (single-threaded drivers, tests).
  // `wait_ms` receives how long the caller may sleep (kInfinite for ever).
  std::optional<TReceived> PollReceived(uint32_t* wait_ms = nullptr) EXCLUDES(mutex_);
  PacketPtr PollPacketToSend(uint32_t* wait_ms = nullptr) EXCLUDES(mutex_);

  // false = no connection: ConnectionId 0 and PeerIP cleared, the rest untouched.
  bool GetConnectionStats(uint32_t player_id, TConnectionStats& stats) const EXCLUDES(mutex_);
  TBufferStats GetBufferStats() const;
  // Read without the lock.
  TTrafficTotals GetTrafficTotals() const;
  // The quality of the newest connection of each of `player_ids` that has
  // one, under one short hold of the lock that copies two numbers each.
  std::vector<TLinkQuality> GetLinkQuality(std::span<const uint32_t> player_ids) const
      EXCLUDES(mutex_);
  int ConnectionCount() const EXCLUDES(mutex_);
  // Blocks until the last connection is gone, the buffer is terminated or
  // `deadline` passes; answers whether no connection is left. Woken by the
  // removal itself, so a stop waits for its leave notices without polling.
  bool WaitForNoConnections(std::chrono::steady_clock::time_point deadline) EXCLUDES(mutex_);
  std::optional<TConnectionState> ConnectionState(uint32_t player_id) const EXCLUDES(mutex_);
  // Delivered packets waiting for the listener.
  int32_t ReceivedCount() const EXCLUDES(mutex_);
  // True when nothing is on its way through this buffer: no delivered packet
  // or connection event waits, the consumer has come back for more after the
  // last event it took, the taker of packets has come back after the last
  // packet it took (one taker assumed), and no connection holds a queued
  // packet or an unacknowledged command. Lets a caller wait for a quiet
  // server without guessing at delays.
  bool Settled() const EXCLUDES(mutex_);

  // A worker thread's last act (0 sender, 1 listener; 0..7 accepted).
  void ThreadDone(int index);
  bool IsThreadDone(int index) const;
  // Terminates: both waits return at once from now on; then waits at most
  // `wait_ms` for both worker threads' ThreadDone. Answers whether they came.
  bool Shutdown(uint32_t wait_ms = kShutdownWaitMs);
  bool Terminated() const { return terminated_.load(std::memory_order_acquire); }
  bool IsServer() const { return is_server_; }

 private:
  // Side effects decided under the lock and carried out after it.
  struct TOutcome {
    bool wake_send = false;
    bool wake_receive = false;
    uint32_t unknown_player = 0;
  };

  TSingleConnection* FindLocked(uint32_t player_id) const REQUIRES(mutex_);
  void RemoveLocked(size_t index, std::unique_ptr<TSingleConnection>& removed) REQUIRES(mutex_);
  std::optional<TRejectReason> StoreLocked(PacketPtr packet, TOutcome& outcome) REQUIRES(mutex_);
  std::optional<TRejectReason> DeliverLocked(PacketPtr packet, TSingleConnection* counting,
                                             TOutcome& outcome) REQUIRES(mutex_);
  // With `take_turn` nothing is taken while another thread holds the send
  // turn, and taking something takes the turn. `waits`: the caller sleeps on
  // the send event when nothing is found (the sender thread).
  void ScanSend(std::vector<PacketPtr>& out, size_t max, uint32_t& wait_ms, bool take_turn,
                bool waits) EXCLUDES(mutex_);
  bool TakeToSend(std::vector<PacketPtr>& batch, size_t max, bool take_turn, bool wait)
      EXCLUDES(mutex_);
  // Keeps the voice packets of `batch` for reuse; the rest stays in `batch`
  // for the caller to destroy outside the lock.
  void RecycleLocked(std::vector<PacketPtr>& batch) REQUIRES(mutex_);
  PacketPtr TakePooledLocked(size_t size) REQUIRES(mutex_);
  std::optional<TReceived> ScanReceive(uint32_t& wait_ms) EXCLUDES(mutex_);
  void Wake(const TOutcome& outcome);

  const bool is_server_;
  const TClock& clock_;

  // The connections themselves (queues, stopwatches) are reached only through
  // the table, so they are guarded by mutex_ as well.
  mutable TMutex mutex_;
  TFIFOList received_queue_ GUARDED_BY(mutex_);
  std::vector<std::unique_ptr<TSingleConnection>> connections_ GUARDED_BY(mutex_);
  // The newest connection of each player id (the one a lookup answers), so
  // that routing a packet does not scan the table.
  std::unordered_map<uint32_t, TSingleConnection*> by_player_ GUARDED_BY(mutex_);
  // Sent voice packets, reused for new copies so that relaying allocates
  // nothing per copy. Bounded.
  std::vector<PacketPtr> pool_ GUARDED_BY(mutex_);
  uint64_t last_key_ GUARDED_BY(mutex_) = 0;
  size_t send_index_ GUARDED_BY(mutex_) = 0;
  size_t receive_index_ GUARDED_BY(mutex_) = 0;
  // The consumer took an event and has not asked for the next one yet; the
  // taker of packets took one and has not come back.
  bool event_taken_ GUARDED_BY(mutex_) = false;
  bool packet_taken_ GUARDED_BY(mutex_) = false;
  // A batch is on its way to the wire; a taker found it so and waits for
  // the event.
  bool send_turn_taken_ GUARDED_BY(mutex_) = false;
  bool send_waiting_ GUARDED_BY(mutex_) = false;
  // A taker that does not wait sent a command: the sleeping taker must
  // rescan when the batch comes back, to learn the new resend deadline.
  bool sleeper_must_rescan_ GUARDED_BY(mutex_) = false;

  TWindowsEvent receive_event_;
  TWindowsEvent send_event_;
  TWindowsEvent threads_done_event_;
  std::atomic<uint8_t> threads_done_{0};  // bit n: thread n called ThreadDone
  std::atomic<bool> terminated_{false};

  // Written by the sending side (one taker of packets) and the receive side;
  // read by anyone without the lock.
  std::atomic<uint64_t> packets_sent_{0};
  std::atomic<int64_t> bytes_sent_{0};
  std::atomic<uint64_t> packets_received_{0};
  std::atomic<int64_t> bytes_received_{0};
  // Counted under mutex_ (so one writer at a time), read without it.
  std::atomic<uint64_t> resends_{0};
  // Signalled when the table becomes empty and when the buffer terminates;
  // last, so that the fields of every packet's path keep their places.
  std::condition_variable_any no_connections_;
};

}  // namespace halvane
