#include "client/voice_client.h"

#include "client/client_link.h"

#include <cstring>
#include <utility>

#include "common/little_endian.h"
#include "protocol/packet_headers.h"
#include "protocol/wire_string.h"
#include "transport/packet_buffers.h"

namespace halvane {

namespace {

constexpr int16_t kJoinServer = 5;
constexpr int16_t kLoginEnd = 8;
constexpr int16_t kLogout = 300;
constexpr int16_t kPlayerLeft = 101;

}  // namespace

TVoiceClient::TVoiceClient(const TClock& clock) : clock_(clock) {}

TVoiceClient::~TVoiceClient() {
  Close();
}

bool TVoiceClient::Open(const std::string& server_ip, uint16_t server_port,
                        const std::string& bind_ip) {
  if (link_) return false;
  TClientLink::THooks hooks;
  hooks.OnLoginAccepted = [this](const TLoginAnswer& answer) {
    std::lock_guard guard(lock_);
    player_id_ = answer.PlayerId;
    connected_ = true;
  };
  hooks.OnEvent = [this](TReceived& event) {
    std::lock_guard guard(lock_);
    if (event.Event != TReceiveEvent::rePacket) {
      connected_ = false;
    } else if (!callback_ || !callback_(*event.Packet)) {
      inbox_.push_back(std::move(event.Packet));
    }
    changed_.notify_all();
  };
  auto link = std::make_unique<TClientLink>(clock_);
  if (!link->Open(server_ip, server_port, bind_ip, std::move(hooks))) return false;
  link_ = std::move(link);
  return true;
}

bool TVoiceClient::Rebind() {
  return link_ && link_->Rebind();
}

void TVoiceClient::Close() {
  if (!link_) return;
  link_->Close();
  link_.reset();
  std::lock_guard guard(lock_);
  connected_ = false;
}

uint16_t TVoiceClient::LocalPort() const {
  return link_ ? link_->LocalPort() : 0;
}

std::optional<TLoginAnswer> TVoiceClient::Login(const TClientLogin& login,
                                                std::chrono::milliseconds timeout) {
  if (!link_) return std::nullopt;
  return link_->Login(login, timeout);
}

bool TVoiceClient::Join(const std::string& channel, const std::string& subchannel,
                        const std::string& password, std::chrono::milliseconds timeout) {
  PacketPtr join = NewCommand(kJoinServer, 116);
  WriteWireString(join->Data(), 26, 29, channel);
  WriteWireString(join->Data(), 56, 29, subchannel);
  WriteWireString(join->Data(), 86, 29, password);
  Send(std::move(join));
  // LoginEnd stays behind the lists; only the test for it looks ahead.
  std::unique_lock guard(lock_);
  return changed_.wait_for(guard, timeout, [&] {
    for (const PacketPtr& packet : inbox_) {
      if (IsCommand(*packet) && GetU16(packet->Data(), 2) == kLoginEnd) return true;
    }
    return false;
  });
}

bool TVoiceClient::Logout(std::chrono::milliseconds timeout) {
  Send(NewCommand(kLogout, kCommandHeaderSize));
  // The server answers with our own PlayerLeft and closes its end once we
  // have acknowledged it; the acknowledgement goes out on its own.
  std::unique_lock guard(lock_);
  const uint32_t me = player_id_;
  bool left = changed_.wait_for(guard, timeout, [&] {
    for (const PacketPtr& packet : inbox_) {
      if (IsCommand(*packet) && GetU16(packet->Data(), 2) == kPlayerLeft && packet->Size() >= 28 &&
          GetU32(packet->Data(), 24) == me) {
        return true;
      }
    }
    return !connected_;
  });
  connected_ = false;
  guard.unlock();
  if (left && link_) link_->FlushSends(std::chrono::milliseconds(200));
  return left;
}

uint32_t TVoiceClient::PlayerId() const {
  std::lock_guard guard(lock_);
  return player_id_;
}

bool TVoiceClient::Connected() const {
  std::lock_guard guard(lock_);
  return connected_;
}

bool TVoiceClient::Settled() const {
  return !link_ || link_->Settled();
}

PacketPtr TVoiceClient::NewCommand(int16_t code, size_t size) const {
  return halvane::NewCommand(static_cast<uint16_t>(code), 0, PlayerId(), size);
}

uint32_t TVoiceClient::CommandsSent() const {
  std::lock_guard guard(lock_);
  return commands_sent_;
}

void TVoiceClient::Send(PacketPtr packet) {
  if (!link_) return;
  if (IsCommand(*packet)) {
    std::lock_guard guard(lock_);
    ++commands_sent_;
  }
  link_->Send(std::move(packet));
}

void TVoiceClient::SendVoice(uint8_t selector, std::span<const uint8_t> payload,
                             uint8_t attribute_byte, uint16_t attribute_word) {
  auto packet = std::make_unique<TPacket>(kVoiceC2SHeaderSize + payload.size());
  uint8_t* p = packet->Data();
  PutU16(p, 0, kMagicVoiceC2S);
  p[2] = selector;
  p[3] = attribute_byte;
  PutU32(p, 8, PlayerId());
  PutU16(p, 14, attribute_word);
  if (!payload.empty()) std::memcpy(p + kVoiceC2SHeaderSize, payload.data(), payload.size());
  Send(std::move(packet));
}

void TVoiceClient::SendRaw(std::span<const uint8_t> datagram) {
  if (link_) link_->SendRaw(datagram);
}

PacketPtr TVoiceClient::WaitFor(const std::function<bool(const TPacket&)>& match,
                                std::chrono::milliseconds timeout) {
  std::unique_lock guard(lock_);
  PacketPtr found;
  changed_.wait_for(guard, timeout, [&] {
    for (auto it = inbox_.begin(); it != inbox_.end(); ++it) {
      if (match(**it)) {
        found = std::move(*it);
        inbox_.erase(it);
        return true;
      }
    }
    return false;
  });
  return found;
}

PacketPtr TVoiceClient::WaitForCommand(int16_t code, std::chrono::milliseconds timeout) {
  return WaitFor(
      [code](const TPacket& p) {
        return IsCommand(p) && static_cast<int16_t>(GetU16(p.Data(), 2)) == code;
      },
      timeout);
}

std::deque<PacketPtr> TVoiceClient::TakeAll() {
  std::lock_guard guard(lock_);
  return std::exchange(inbox_, {});
}

std::deque<PacketPtr> TVoiceClient::TakeAllAfter(std::chrono::milliseconds quiet) {
  std::unique_lock guard(lock_);
  size_t seen = inbox_.size();
  while (changed_.wait_for(guard, quiet, [&] { return inbox_.size() != seen; })) {
    seen = inbox_.size();
  }
  return std::exchange(inbox_, {});
}

void TVoiceClient::SetPacketCallback(std::function<bool(const TPacket&)> callback) {
  std::lock_guard guard(lock_);
  callback_ = std::move(callback);
}

}  // namespace halvane
