#pragma once
// TSingleConnection: the transport state of one peer, in the server role or
// in the client role.
//
// It keeps four outgoing queues (ACKs, commands, voice, maintenance), the
// sequence counters of both directions, the one COMMAND in flight
// (stop-and-wait with retransmission), a ring of ping samples that sets the
// retransmission timeout, the keepalive and receive-timeout stopwatches, the
// state and the traffic counters. It decides which packet goes on the wire
// next and interprets every packet received for it.
//
// No locking and no I/O: the packet buffer owns every connection and calls it
// under its lock. Operations that take `now` compare stopwatches against that
// one instant (taken once per scan); a stopwatch that has run for more than
// 120 s counts as just started.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "protocol/packet.h"
#include "transport/connection_key.h"
#include "transport/fifo_list.h"
#include "transport/performance_time.h"

namespace halvane {

enum class TConnectionState : uint8_t { csLogin, csConnected, csClosing, csClosed };

class TSingleConnection {
 public:
  static constexpr int32_t kQueueStartItems = 16;
  static constexpr int32_t kQueueGrowBy = 16;
  static constexpr int32_t kQueueMaxItems = 1024;
  static constexpr int64_t kMaxElapsedMs = 120000;
  static constexpr int64_t kPingIntervalMs = 3000;  // client role keepalive
  static constexpr int32_t kLoginTimeoutMs = 2000;
  static constexpr int32_t kConnectedTimeoutMs = 15000;
  static constexpr int32_t kClosingTimeoutMs = 2000;
  static constexpr int kPingRingSize = 16;
  static constexpr uint32_t kNoDeadline = 0xFFFFFFFF;

  // A connection in state csLogin whose last maintenance packet sent carried
  // `maintenance_seq_out`.
  TSingleConnection(bool is_server, const TClock& clock, uint32_t player_id, uint32_t connection_id,
                    std::string_view peer_ip, uint16_t peer_port, uint32_t maintenance_seq_out);

  TSingleConnection(const TSingleConnection&) = delete;
  TSingleConnection& operator=(const TSingleConnection&) = delete;

  void SetPeer(std::string_view ip, uint16_t port);
  // Restarts the receive-timeout stopwatch (a packet for this connection came in).
  void RestartReceiveClock() { last_receive_clock_.Start(); }
  // The owner closes after a last packet: state csClosing.
  void BeginClosing() { state_ = TConnectionState::csClosing; }

  // Outgoing queues; each refuses a packet at 1024 (false; the packet is
  // then destroyed).
  bool QueueCommand(PacketPtr packet) { return command_queue_.Push(std::move(packet)); }
  bool QueueVoice(PacketPtr packet) { return voice_queue_.Push(std::move(packet)); }
  bool QueueMaintenance(PacketPtr packet) { return maintenance_queue_.Push(std::move(packet)); }

  // The next packet for the wire, with its transport fields, checksum and
  // peer filled in, or nullptr. A closed connection sends nothing. In the
  // server role a queued login reply goes before everything else, so that
  // it is the connection's first datagram whoever queued what meanwhile. A command
  // whose resend count would pass 65535 closes the connection instead.
  PacketPtr GetNextPacket(const THighPerformanceTime& now);

  // An ACK received for this connection; true when it acknowledged the
  // command in flight (the next command may then go).
  bool ProcessAck(uint32_t sequence, uint16_t resend_count);
  // A COMMAND received for this connection, duplicates included: queues its
  // ACK and answers whether it is the next in order (to be delivered).
  // crNoRoom when the ACK cannot be queued (a peer that floods commands
  // without reading): nothing changes then except the receive counters, and
  // the unacknowledged command comes again.
  enum class TCommandReceipt { crDuplicate, crNext, crNoRoom };
  TCommandReceipt HandleCommand(uint32_t sequence, uint16_t resend_count, size_t size);
  // True when a COMMAND with this sequence number would be delivered.
  bool IsNextCommand(uint32_t sequence) const { return sequence == command_seq_in_; }
  // A packet delivered upward (commands were counted by HandleCommand).
  void CountReceived(const TPacket& packet);
  // Sequencing of a received voice packet; it is delivered whatever the answer.
  void ReceiveVoice(uint16_t sequence);
  // A received MAINTENANCE packet for this connection: stale ones are
  // dropped, a ping (connected) becomes a queued ping reply, a ping reply
  // (connected) gives a ping sample, anything else is dropped. Answers true
  // when a reply was queued; none is when the queue is full.
  bool ReceiveMaintenance(PacketPtr packet);
  void AddPingSample(int32_t sample_ms);

  // Milliseconds until this connection must send (retransmission, client
  // keepalive), kNoDeadline for none. Queued packets are no deadline.
  uint32_t TimeUntilNextSend(const THighPerformanceTime& now);
  // Milliseconds until the receive timeout of the state; 0 = timed out.
  uint32_t TimeUntilTimeout(const THighPerformanceTime& now);
  // Moves csClosing to csClosed after ClosingTimeout of silence; answers
  // whether the connection is closed.
  bool CheckClosed(const THighPerformanceTime& now);

  uint32_t PlayerId() const { return player_id_; }
  uint32_t ConnectionId() const { return connection_id_; }
  // The name its owning buffer gives it (kNone until then).
  TConnectionKey Key() const { return key_; }
  void SetKey(TConnectionKey key) { key_ = key; }
  const std::string& PeerIP() const { return peer_ip_; }
  uint16_t PeerPort() const { return peer_port_; }
  TConnectionState State() const { return state_; }
  bool IsServer() const { return is_server_; }

  uint32_t CommandSeqOut() const { return command_seq_out_; }
  uint32_t VoiceSeqOut() const { return voice_seq_out_; }
  uint32_t MaintenanceSeqOut() const { return maintenance_seq_out_; }
  uint32_t CommandSeqIn() const { return command_seq_in_; }
  uint32_t VoiceSeqIn() const { return voice_seq_in_; }
  uint32_t MaintenanceSeqIn() const { return maintenance_seq_in_; }
  bool HasCommandInFlight() const { return command_in_flight_ != nullptr; }
  const TPacket* CommandInFlight() const { return command_in_flight_.get(); }
  int32_t QueuedAcks() const { return ack_queue_.Count(); }
  int32_t QueuedCommands() const { return command_queue_.Count(); }
  int32_t QueuedVoice() const { return voice_queue_.Count(); }
  int32_t QueuedMaintenance() const { return maintenance_queue_.Count(); }

  int32_t ResendTimeout() const { return resend_timeout_; }
  int32_t AveragePing() const { return average_ping_; }
  const std::array<int32_t, kPingRingSize>& PingSamples() const { return ping_samples_; }

  // Counters are 64-bit here; reports narrow them (saturating).
  uint64_t PacketsSent() const { return packets_sent_; }
  int64_t BytesSent() const { return bytes_sent_; }
  uint64_t PacketsReceived() const { return packets_received_; }
  int64_t BytesReceived() const { return bytes_received_; }
  int64_t PacketsLost() const { return packets_lost_; }
  // Commands sent again because their acknowledgement did not come in time.
  uint64_t Resends() const { return resends_; }
  // Lost packets in hundredths of a percent of received + lost, rounded
  // half to even; 0 while nothing was received.
  uint16_t PacketLoss() const;

 private:
  int64_t Elapsed(THighPerformanceTime& watch, const THighPerformanceTime& now) {
    return watch.ElapsedUntil(kMaxElapsedMs, now);
  }
  PacketPtr ChooseNextPacket(const THighPerformanceTime& now);
  PacketPtr MakePing();
  // The next queued maintenance packet, numbered and addressed.
  PacketPtr TakeMaintenance();
  int32_t StateTimeout() const;

  uint32_t player_id_;
  uint32_t connection_id_;
  TConnectionKey key_ = TConnectionKey::kNone;
  std::string peer_ip_;
  std::optional<uint32_t> peer_address_;  // peer_ip_ parsed, network byte order
  uint16_t peer_port_;
  TConnectionState state_ = TConnectionState::csLogin;
  bool is_server_;

  TFIFOList ack_queue_{kQueueStartItems, kQueueGrowBy, kQueueMaxItems};
  TFIFOList command_queue_{kQueueStartItems, kQueueGrowBy, kQueueMaxItems};
  TFIFOList voice_queue_{kQueueStartItems, kQueueGrowBy, kQueueMaxItems};
  TFIFOList maintenance_queue_{kQueueStartItems, kQueueGrowBy, kQueueMaxItems};

  uint32_t command_seq_out_ = 0;
  uint32_t voice_seq_out_ = 0;
  uint32_t maintenance_seq_out_;
  uint32_t command_seq_in_ = 1;
  uint32_t voice_seq_in_ = 1;
  uint32_t maintenance_seq_in_ = 1;

  PacketPtr command_in_flight_;
  THighPerformanceTime first_send_time_;
  THighPerformanceTime last_send_time_;
  int32_t resend_timeout_ = 60;
  std::array<int32_t, kPingRingSize> ping_samples_;
  int ping_index_ = 0;
  int32_t average_ping_ = 50;
  THighPerformanceTime last_receive_clock_;
  THighPerformanceTime last_send_clock_;
  THighPerformanceTime last_ping_clock_;

  uint64_t packets_sent_ = 0;
  int64_t bytes_sent_ = 0;
  uint64_t resends_ = 0;
  uint64_t packets_received_ = 0;
  int64_t bytes_received_ = 0;
  int64_t packets_lost_ = 0;
};

}  // namespace halvane
