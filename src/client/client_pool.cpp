#include "client/client_pool.h"

#include <cstring>

#include "client/client_link.h"
#include "common/little_endian.h"
#include "protocol/codes.h"
#include "protocol/packet_headers.h"
#include "protocol/wire_string.h"
#include "transport/packet_buffers.h"

namespace halvane {

TClientPool::TClientPool(const TClock& clock) : clock_(clock) {}

TClientPool::~TClientPool() {
  Close();
}

bool TClientPool::Open(const std::string& server_ip, uint16_t server_port,
                       const std::string& bind_ip) {
  if (link_) return false;
  TClientLink::THooks hooks;
  hooks.OnLoginAccepted = [this](const TLoginAnswer& answer) {
    std::lock_guard guard(lock_);
    members_[answer.PlayerId] = TMember{};
  };
  hooks.OnEvent = [this](TReceived& event) { OnEvent(event); };
  auto link = std::make_unique<TClientLink>(clock_);
  if (!link->Open(server_ip, server_port, bind_ip, std::move(hooks))) return false;
  link_ = std::move(link);
  return true;
}

void TClientPool::Close() {
  if (!link_) return;
  link_->Close();
  link_.reset();
  std::lock_guard guard(lock_);
  members_.clear();
}

void TClientPool::SetPacketCallback(TCallback callback) {
  auto shared = callback ? std::make_shared<const TCallback>(std::move(callback)) : nullptr;
  std::lock_guard guard(lock_);
  callback_ = std::move(shared);
}

void TClientPool::OnEvent(TReceived& event) {
  if (event.Event != TReceiveEvent::rePacket) {
    std::lock_guard guard(lock_);
    auto it = members_.find(event.PlayerId);
    if (it != members_.end()) it->second.Connected = false;
    changed_.notify_all();
    return;
  }
  const TPacket& packet = *event.Packet;
  const uint32_t player = GetU32(packet.Data(), 8);
  std::shared_ptr<const TCallback> callback;
  {
    std::lock_guard guard(lock_);
    if (IsCommand(packet)) {
      const int16_t code = static_cast<int16_t>(GetU16(packet.Data(), 2));
      const bool own_leave =
          code == proto::kPlayerLeft && packet.Size() >= 28 && GetU32(packet.Data(), 24) == player;
      auto it = members_.find(player);
      if (it != members_.end() && (code == proto::kLoginEnd || own_leave)) {
        (code == proto::kLoginEnd ? it->second.LoginEnd : it->second.Left) = true;
        changed_.notify_all();
      }
    }
    callback = callback_;
  }
  if (callback) (*callback)(player, packet);
}

std::optional<TLoginAnswer> TClientPool::Login(const TClientLogin& login,
                                               std::chrono::milliseconds timeout) {
  if (!link_) return std::nullopt;
  return link_->Login(login, timeout);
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
  if (left && link_) link_->FlushSends(std::chrono::milliseconds(200));
  if (link_) link_->RemoveConnection(player_id);
  guard.lock();
  members_.erase(player_id);
  return left;
}

void TClientPool::Send(PacketPtr packet) {
  if (link_) link_->Send(std::move(packet));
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
