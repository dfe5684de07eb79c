#include "transport/single_connection.h"

#include <algorithm>
#include <limits>

#include "protocol/maintenance_messages.h"
#include "protocol/message.h"
#include "transport/ipv4_address.h"

namespace halvane {

namespace {

constexpr size_t kPingSize = kMaintenanceHeaderSize;

// num / den to the nearest integer, halves to even (den > 0).
int64_t RoundHalfEven(int64_t num, int64_t den) {
  int64_t q = num / den;
  int64_t r = num % den;
  if (r < 0) {  // floor division for negative numerators
    q -= 1;
    r += den;
  }
  if (2 * r > den || (2 * r == den && (q & 1) != 0)) ++q;
  return q;
}

uint32_t NonNegative(int64_t ms) {
  return ms <= 0 ? 0u : static_cast<uint32_t>(std::min<int64_t>(ms, 0xFFFFFFFE));
}

}  // namespace

TSingleConnection::TSingleConnection(bool is_server, const TClock& clock, uint32_t player_id,
                                     uint32_t connection_id, std::string_view peer_ip,
                                     uint16_t peer_port, uint32_t maintenance_seq_out)
    : player_id_(player_id),
      connection_id_(connection_id),
      peer_ip_(peer_ip),
      peer_address_(ParseIPv4(peer_ip)),
      peer_port_(peer_port),
      is_server_(is_server),
      maintenance_seq_out_(maintenance_seq_out),
      first_send_time_(clock),
      last_send_time_(clock),
      last_receive_clock_(clock),
      last_send_clock_(clock),
      last_ping_clock_(clock) {
  ping_samples_.fill(50);
}

void TSingleConnection::SetPeer(std::string_view ip, uint16_t port) {
  // Every packet received names the peer; it seldom moves.
  if (ip != peer_ip_) {
    peer_ip_.assign(ip);
    peer_address_ = ParseIPv4(ip);
  }
  peer_port_ = port;
}

PacketPtr TSingleConnection::GetNextPacket(const THighPerformanceTime& now) {
  if (state_ == TConnectionState::csClosed) return nullptr;
  PacketPtr packet = ChooseNextPacket(now);
  if (!packet) return nullptr;
  SetChecksum(*packet);
  if (peer_address_) {
    packet->SetPeer(peer_ip_, peer_port_, *peer_address_);
  } else {
    packet->SetPeer(peer_ip_, peer_port_);
  }
  // The scan's time: one clock reading per scan, not one per datagram.
  last_send_clock_.Assign(now);
  ++packets_sent_;
  bytes_sent_ += static_cast<int64_t>(packet->Size());
  return packet;
}

PacketPtr TSingleConnection::ChooseNextPacket(const THighPerformanceTime& now) {
  // A server's login reply comes first of all: it tells the client its ids,
  // and anything addressed to them before it could not be acknowledged.
  if (is_server_) {
    const TPacket* head = maintenance_queue_.Peek();
    if (head != nullptr && MaintenanceType(*head) == kMaintLoginReply) {
      return TakeMaintenance();
    }
  }
  if (PacketPtr ack = ack_queue_.Pop()) return ack;

  if (command_in_flight_) {
    if (Elapsed(last_send_time_, now) > resend_timeout_) {
      TCommandView view(*command_in_flight_);
      if (view.ResendCount() == std::numeric_limits<uint16_t>::max()) {
        // The count cannot go on; the peer has not answered for ages.
        state_ = TConnectionState::csClosed;
        return nullptr;
      }
      view.SetResendCount(static_cast<uint16_t>(view.ResendCount() + 1));
      ++resends_;
      last_send_time_.Start();
      return command_in_flight_->Clone();
    }
  } else if (PacketPtr command = command_queue_.Pop()) {
    command_in_flight_ = std::move(command);
    ++command_seq_out_;
    TCommandView view(*command_in_flight_);
    view.SetSequence(command_seq_out_);
    view.SetConnectionId(connection_id_);
    view.SetResendCount(0);
    first_send_time_.Start();
    last_send_time_.Assign(first_send_time_);
    return command_in_flight_->Clone();
  }

  if (PacketPtr voice = voice_queue_.Pop()) {
    ++voice_seq_out_;
    if (voice_seq_out_ > 65535) voice_seq_out_ = 0;
    TVoiceView view(*voice);
    view.SetVoiceSequence(static_cast<uint16_t>(voice_seq_out_));
    view.SetConnectionId(connection_id_);
    return voice;
  }

  if (PacketPtr maintenance = TakeMaintenance()) return maintenance;

  if (!is_server_ && state_ == TConnectionState::csConnected) {
    bool idle_send = Elapsed(last_send_clock_, now) >= kPingIntervalMs;
    bool quiet = Elapsed(last_receive_clock_, now) >= kPingIntervalMs &&
                 Elapsed(last_ping_clock_, now) >= kPingIntervalMs;
    if (idle_send || quiet) return MakePing();
  }
  return nullptr;
}

PacketPtr TSingleConnection::TakeMaintenance() {
  PacketPtr maintenance = maintenance_queue_.Pop();
  if (!maintenance) return nullptr;
  ++maintenance_seq_out_;
  TMaintenanceView view(*maintenance);
  view.SetSequence(maintenance_seq_out_);
  // A server's login reply goes out before the client knows its connection.
  bool login_reply = is_server_ && view.Type() == kMaintLoginReply;
  view.SetConnectionId(login_reply ? 0 : connection_id_);
  return maintenance;
}

PacketPtr TSingleConnection::MakePing() {
  PacketPtr ping = NewMaintenance(kMaintPing, connection_id_, player_id_, kPingSize);
  TMaintenanceView(*ping).SetSequence(++maintenance_seq_out_);
  last_ping_clock_.Start();
  return ping;
}

bool TSingleConnection::ProcessAck(uint32_t sequence, uint16_t resend_count) {
  ++packets_received_;
  bytes_received_ += static_cast<int64_t>(kAckSize);
  if (!command_in_flight_) return false;
  TCommandView view(*command_in_flight_);
  if (view.Sequence() != sequence) return false;

  if (resend_count > 0) {
    // It answers a retransmission: the earlier copies were lost, and the
    // round trip of this one cannot be told apart from theirs.
    packets_lost_ += resend_count;
  } else {
    int64_t sample = first_send_time_.ElapsedMs(kMaxElapsedMs, true);
    if (sample > 0) AddPingSample(static_cast<int32_t>(sample));
  }
  if (is_server_ && state_ == TConnectionState::csLogin && view.Code() == proto::kLoginEnd) {
    state_ = TConnectionState::csConnected;
  }
  // A closing connection ends with the acknowledgement of its last command
  // (the one sent with close-afterwards), not of one still queued before it.
  if (state_ == TConnectionState::csClosing && command_queue_.Empty()) {
    state_ = TConnectionState::csClosed;
  }
  command_in_flight_.reset();
  return true;
}

TSingleConnection::TCommandReceipt TSingleConnection::HandleCommand(uint32_t sequence,
                                                                    uint16_t resend_count,
                                                                    size_t size) {
  ++packets_received_;
  bytes_received_ += static_cast<int64_t>(size);
  PacketPtr ack = NewPacket(PacketKind::Ack, kAckSize);
  TAckView view(*ack);
  view.SetResendCount(resend_count);
  view.SetConnectionId(connection_id_);
  view.SetPlayerId(player_id_);
  view.SetSequence(sequence);
  if (!ack_queue_.Push(std::move(ack))) return TCommandReceipt::crNoRoom;
  if (sequence != command_seq_in_) return TCommandReceipt::crDuplicate;
  ++command_seq_in_;
  return TCommandReceipt::crNext;
}

void TSingleConnection::CountReceived(const TPacket& packet) {
  if (IsCommand(packet)) {
    if (!is_server_ && state_ == TConnectionState::csLogin &&
        CommandCode(packet) == proto::kLoginEnd) {
      state_ = TConnectionState::csConnected;
    }
    return;
  }
  ++packets_received_;
  bytes_received_ += static_cast<int64_t>(packet.Size());
}

void TSingleConnection::ReceiveVoice(uint16_t sequence) {
  if (sequence < voice_seq_in_) return;  // late: delivered, not counted
  uint32_t gap = sequence - voice_seq_in_;
  // A huge gap is a wrap-around of the 16-bit numbers, not a loss.
  if (gap < 10000) packets_lost_ += gap;
  voice_seq_in_ = static_cast<uint32_t>(sequence) + 1;
  if (voice_seq_in_ >= 65535) voice_seq_in_ = 0;
}

bool TSingleConnection::ReceiveMaintenance(PacketPtr packet) {
  TMaintenanceView view(*packet);
  uint32_t sequence = view.Sequence();
  if (sequence < maintenance_seq_in_) return false;  // stale
  packets_lost_ += sequence - maintenance_seq_in_;
  maintenance_seq_in_ = sequence + 1;
  if (state_ != TConnectionState::csConnected) return false;

  if (view.Type() == kMaintPing) {
    return maintenance_queue_.Push(Encode(TPingReply{sequence}, player_id_));
  }
  // A reply too short to hold the echoed number carries no sample.
  TDecoded<TPingReply> reply = Decode<TPingReply>(*packet);
  if (reply && reply->PingSequence == maintenance_seq_out_) {
    int64_t sample = last_ping_clock_.ElapsedMs(kPingIntervalMs, false);
    if (sample >= 0) AddPingSample(static_cast<int32_t>(sample));
  }
  return false;
}

void TSingleConnection::AddPingSample(int32_t sample_ms) {
  ping_samples_[ping_index_] = sample_ms;
  ping_index_ = (ping_index_ + 1) % kPingRingSize;
  int64_t sum = 0;
  for (int32_t sample : ping_samples_) sum += sample;
  average_ping_ = static_cast<int32_t>(RoundHalfEven(sum, kPingRingSize));
  // sum / 16 * 1.2 == sum * 3 / 40, kept exact so that halves round to even.
  resend_timeout_ = static_cast<int32_t>(std::max<int64_t>(10, RoundHalfEven(sum * 3, 40)));
}

uint32_t TSingleConnection::TimeUntilNextSend(const THighPerformanceTime& now) {
  uint32_t wait = kNoDeadline;
  if (command_in_flight_) wait = NonNegative(resend_timeout_ - Elapsed(last_send_time_, now));
  // Only a connected client pings; a keepalive deadline in any other state
  // would wake the sender every 2 ms for nothing once it has passed.
  if (!is_server_ && state_ == TConnectionState::csConnected) {
    wait = std::min(wait, NonNegative(kPingIntervalMs - Elapsed(last_send_clock_, now)));
  }
  return wait;
}

int32_t TSingleConnection::StateTimeout() const {
  switch (state_) {
    case TConnectionState::csLogin:
      return kLoginTimeoutMs;
    case TConnectionState::csConnected:
      return kConnectedTimeoutMs;
    case TConnectionState::csClosing:
      return kClosingTimeoutMs;
    case TConnectionState::csClosed:
      break;
  }
  return 0;
}

uint32_t TSingleConnection::TimeUntilTimeout(const THighPerformanceTime& now) {
  return NonNegative(StateTimeout() - Elapsed(last_receive_clock_, now));
}

bool TSingleConnection::CheckClosed(const THighPerformanceTime& now) {
  if (state_ == TConnectionState::csClosing &&
      Elapsed(last_receive_clock_, now) >= kClosingTimeoutMs) {
    state_ = TConnectionState::csClosed;
  }
  return state_ == TConnectionState::csClosed;
}

uint16_t TSingleConnection::PacketLoss() const {
  if (packets_received_ == 0) return 0;
  using u128 = unsigned __int128;  // exact for any 64-bit counts
  u128 lost = static_cast<u128>(packets_lost_ < 0 ? 0 : packets_lost_);
  u128 num = lost * 10000;
  u128 den = lost + packets_received_;
  u128 q = num / den;
  u128 r = num % den;
  if (2 * r > den || (2 * r == den && (q & 1) != 0)) ++q;
  return static_cast<uint16_t>(q);  // at most 10000
}

}  // namespace halvane
