#include "client/client_pool.h"

#include <cstring>

#include "client/login_wire.h"
#include "common/little_endian.h"
#include "common/packets.h"
#include "common/voice_protocol.h"
#include "common/wire_string.h"
#include "transport/packet_buffers.h"
#include "transport/udp_endpoint.h"
#include "transport/udp_sender.h"

namespace halvane {

TClientPool::TClientPool(const TClock& clock) : clock_(clock) {}

TClientPool::~TClientPool() {
  Close();
}

bool TClientPool::Open(const std::string& server_ip, uint16_t server_port,
                       const std::string& bind_ip) {
  if (buffer_) return false;
  server_ip_ = server_ip;
  server_port_ = server_port;
  buffer_ = std::make_unique<TCustomPacketBuffer>(false, clock_);
  endpoint_ = std::make_unique<TUdpEndpoint>();
  if (!endpoint_->Open(bind_ip, 0,
                       [this](std::span<const uint8_t> data, const std::string& ip, uint16_t port) {
                         OnDatagram(data, ip, port);
                       })) {
    endpoint_.reset();
    buffer_.reset();
    return false;
  }
  sender_ = std::make_unique<THVUDPSender>(*buffer_, *endpoint_);
  sender_->Start();
  pump_ = std::thread([this] { Pump(); });
  return true;
}

void TClientPool::Close() {
  if (!buffer_) return;
  sender_->RequestStop();
  buffer_->Shutdown(0);
  sender_->Join();
  if (pump_.joinable()) pump_.join();
  endpoint_->Close();
  sender_.reset();
  endpoint_.reset();
  buffer_.reset();
  std::lock_guard guard(lock_);
  members_.clear();
}

void TClientPool::SetPacketCallback(TCallback callback) {
  auto shared = callback ? std::make_shared<const TCallback>(std::move(callback)) : nullptr;
  std::lock_guard guard(lock_);
  callback_ = std::move(shared);
}

void TClientPool::OnDatagram(std::span<const uint8_t> data, const std::string& ip, uint16_t port) {
  auto packet = std::make_unique<TPacket>(data);
  packet->SetPeer(ip, port);
  if (IsMaintenance(*packet) && TMaintenanceView(*packet).Type() == kMaintLoginReply) {
    if (!IsLoginReply(*packet)) return;
    std::lock_guard guard(lock_);
    if (!login_pending_) return;
    TLoginAnswer answer = ReadLoginAnswer(*packet);
    if (answer.Result == 1) {
      buffer_->AddConnection(answer.PlayerId, answer.ConnectionId, server_ip_, server_port_, 1);
      members_[answer.PlayerId] = TMember{};
    }
    login_answer_ = std::move(answer);
    login_pending_ = false;
    changed_.notify_all();
    return;
  }
  try {
    buffer_->StoreReceivedPacket(std::move(packet));
  } catch (const std::exception&) {
    // For no connection of the pool, or a full queue: gone.
  }
}

void TClientPool::Pump() {
  while (true) {
    TReceived event = buffer_->WaitForReceived();
    if (event.Event == TReceiveEvent::reTerminated) break;
    if (event.Event != TReceiveEvent::rePacket) {
      buffer_->RemoveConnection(event.PlayerId);
      std::lock_guard guard(lock_);
      auto it = members_.find(event.PlayerId);
      if (it != members_.end()) it->second.Connected = false;
      changed_.notify_all();
      continue;
    }
    if (!event.Packet) continue;
    const TPacket& packet = *event.Packet;
    const uint32_t player = GetU32(packet.Data(), 8);
    std::shared_ptr<const TCallback> callback;
    if (IsCommand(packet)) {
      const int16_t code = static_cast<int16_t>(GetU16(packet.Data(), 2));
      const bool own_leave =
          code == proto::kPlayerLeft && packet.Size() >= 28 && GetU32(packet.Data(), 24) == player;
      std::lock_guard guard(lock_);
      auto it = members_.find(player);
      if (it != members_.end() && (code == proto::kLoginEnd || own_leave)) {
        (code == proto::kLoginEnd ? it->second.LoginEnd : it->second.Left) = true;
        changed_.notify_all();
      }
      callback = callback_;
    } else {
      std::lock_guard guard(lock_);
      callback = callback_;
    }
    if (callback) (*callback)(player, packet);
  }
  buffer_->ThreadDone(TCustomPacketBuffer::kListenerThread);
}

std::optional<TLoginAnswer> TClientPool::Login(const TClientLogin& login,
                                               std::chrono::milliseconds timeout) {
  std::lock_guard serial(login_serial_);
  PacketPtr request = LoginRequestPacket(login);
  std::unique_lock guard(lock_);
  login_answer_.reset();
  login_pending_ = true;
  guard.unlock();
  if (endpoint_) endpoint_->SendTo(request->Bytes(), server_ip_, server_port_);
  guard.lock();
  changed_.wait_for(guard, timeout, [&] { return login_answer_.has_value(); });
  login_pending_ = false;
  return std::exchange(login_answer_, std::nullopt);
}

bool TClientPool::Join(uint32_t player_id, const std::string& channel,
                       std::chrono::milliseconds timeout) {
  PacketPtr join = NewCommand(proto::kJoinServer, 0, player_id, 116);
  WriteWireString(join->Data(), 26, 29, channel);
  Send(std::move(join));
  std::unique_lock guard(lock_);
  return changed_.wait_for(guard, timeout, [&] {
    auto it = members_.find(player_id);
    return it != members_.end() && it->second.LoginEnd;
  });
}

bool TClientPool::Logout(uint32_t player_id, std::chrono::milliseconds timeout) {
  Send(NewCommand(proto::kLogout, 0, player_id, kCommandHeaderSize));
  std::unique_lock guard(lock_);
  const bool left = changed_.wait_for(guard, timeout, [&] {
    auto it = members_.find(player_id);
    return it == members_.end() || it->second.Left || !it->second.Connected;
  });
  guard.unlock();
  // The server closes its end when our acknowledgement of the PlayerLeft
  // arrives; let it leave before the connection goes.
  if (left) FlushSends(std::chrono::milliseconds(200));
  if (buffer_) buffer_->RemoveConnection(player_id);
  guard.lock();
  members_.erase(player_id);
  return left;
}

void TClientPool::FlushSends(std::chrono::milliseconds timeout) {
  if (!buffer_) return;
  while (PacketPtr packet = buffer_->PollPacketToSend()) {
    endpoint_->SendTo(packet->Bytes(), packet->PeerIP, packet->PeerPort);
    sent_here_.fetch_add(1);
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (sender_->SentPackets() + sender_->FailedSends() + sent_here_.load() <
             buffer_->GetBufferStats().PacketsSent &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void TClientPool::Send(PacketPtr packet) {
  if (!buffer_) return;
  try {
    buffer_->SendPacket(std::move(packet), false);
  } catch (const std::exception&) {
    // A full queue loses the packet, as on the server side.
  }
}

void TClientPool::SendVoice(uint32_t player_id, uint8_t selector,
                            std::span<const uint8_t> payload) {
  auto packet = std::make_unique<TPacket>(kVoiceC2SHeaderSize + payload.size());
  uint8_t* p = packet->Data();
  PutU16(p, 0, kMagicVoiceC2S);
  p[2] = selector;
  PutU32(p, 8, player_id);
  if (!payload.empty()) std::memcpy(p + kVoiceC2SHeaderSize, payload.data(), payload.size());
  Send(std::move(packet));
}

size_t TClientPool::Size() const {
  std::lock_guard guard(lock_);
  size_t n = 0;
  for (const auto& [id, member] : members_) n += member.Connected && !member.Left;
  return n;
}

}  // namespace halvane
