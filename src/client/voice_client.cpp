#include "client/voice_client.h"

#include "client/login_wire.h"

#include <cstring>
#include <utility>

#include "common/little_endian.h"
#include "common/packets.h"
#include "common/wire_string.h"
#include "transport/packet_buffers.h"
#include "transport/udp_endpoint.h"
#include "transport/udp_sender.h"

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

bool TVoiceClient::OpenSocket(const std::string& bind_ip) {
  auto endpoint = std::make_unique<TUdpEndpoint>();
  bool ok = endpoint->Open(
      bind_ip, 0, [this](std::span<const uint8_t> data, const std::string& ip, uint16_t port) {
        OnDatagram(data, ip, port);
      });
  if (!ok) return false;
  std::unique_ptr<TUdpEndpoint> old;
  {
    std::lock_guard guard(endpoint_lock_);
    old = std::move(endpoint_);
    endpoint_ = std::move(endpoint);
  }
  if (old) old->Close();
  return true;
}

bool TVoiceClient::Open(const std::string& server_ip, uint16_t server_port,
                        const std::string& bind_ip) {
  if (buffer_) return false;
  server_ip_ = server_ip;
  server_port_ = server_port;
  bind_ip_ = bind_ip;
  buffer_ = std::make_unique<TCustomPacketBuffer>(false, clock_);
  if (!OpenSocket(bind_ip)) {
    buffer_.reset();
    return false;
  }
  sender_ = std::make_unique<THVUDPSender>(*buffer_, [this](const TPacket& packet) {
    std::lock_guard guard(endpoint_lock_);
    return endpoint_ && endpoint_->SendTo(packet.Bytes(), packet.PeerIP, packet.PeerPort);
  });
  sender_->Start();
  pump_ = std::thread([this] { Pump(); });
  return true;
}

bool TVoiceClient::Rebind() {
  if (!buffer_) return false;
  return OpenSocket(bind_ip_);
}

void TVoiceClient::Close() {
  if (!buffer_) return;
  // Whatever is due goes out first: above all the acknowledgement of a
  // farewell, without which the server keeps the player for its closing
  // timeout and its nick stays taken.
  FlushSends(std::chrono::milliseconds(200));
  sender_->RequestStop();
  buffer_->Shutdown(0);
  sender_->Join();
  if (pump_.joinable()) pump_.join();
  std::unique_ptr<TUdpEndpoint> endpoint;
  {
    std::lock_guard guard(endpoint_lock_);
    endpoint = std::move(endpoint_);
  }
  if (endpoint) endpoint->Close();
  sender_.reset();
  buffer_.reset();
  std::lock_guard guard(lock_);
  connected_ = false;
}

uint16_t TVoiceClient::LocalPort() const {
  std::lock_guard guard(const_cast<std::mutex&>(endpoint_lock_));
  return endpoint_ ? endpoint_->LocalPort() : 0;
}

void TVoiceClient::OnDatagram(std::span<const uint8_t> data, const std::string& ip, uint16_t port) {
  auto packet = std::make_unique<TPacket>(data);
  packet->SetPeer(ip, port);
  // The login reply carries the player id the server gave us, which no
  // connection knows yet: it is read here and opens the connection.
  if (IsMaintenance(*packet) && TMaintenanceView(*packet).Type() == kMaintLoginReply) {
    if (!IsLoginReply(*packet)) return;
    std::lock_guard guard(lock_);
    if (!login_pending_) return;
    TLoginAnswer answer = ReadLoginAnswer(*packet);
    if (answer.Result == 1) {
      buffer_->AddConnection(answer.PlayerId, answer.ConnectionId, server_ip_, server_port_, 1);
      player_id_ = answer.PlayerId;
      connected_ = true;
    }
    login_answer_ = std::move(answer);
    login_pending_ = false;
    changed_.notify_all();
    return;
  }
  try {
    buffer_->StoreReceivedPacket(std::move(packet));
  } catch (const std::exception&) {
    // Not for this connection: gone.
  }
}

void TVoiceClient::Pump() {
  while (true) {
    TReceived event = buffer_->WaitForReceived();
    if (event.Event == TReceiveEvent::reTerminated) break;
    if (event.Event != TReceiveEvent::rePacket) {
      buffer_->RemoveConnection(event.PlayerId);
      std::lock_guard guard(lock_);
      connected_ = false;
      changed_.notify_all();
      continue;
    }
    if (!event.Packet) continue;
    std::lock_guard guard(lock_);
    if (callback_ && callback_(*event.Packet)) continue;
    inbox_.push_back(std::move(event.Packet));
    changed_.notify_all();
  }
  buffer_->ThreadDone(1);
}

std::optional<TLoginAnswer> TVoiceClient::Login(const TClientLogin& login,
                                                std::chrono::milliseconds timeout) {
  PacketPtr request = LoginRequestPacket(login);

  std::unique_lock guard(lock_);
  login_answer_.reset();
  login_pending_ = true;
  guard.unlock();
  SendRaw(request->Bytes());
  guard.lock();
  changed_.wait_for(guard, timeout, [&] { return login_answer_.has_value(); });
  login_pending_ = false;
  return std::move(login_answer_);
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
  if (left) FlushSends(std::chrono::milliseconds(200));
  return left;
}

void TVoiceClient::FlushSends(std::chrono::milliseconds timeout) {
  if (!buffer_ || !sender_) return;
  // The sender thread may be asleep until its next deadline; take what is
  // due now and send it here. Packets the thread has already taken are
  // counted by the buffer and, once on the wire, by the thread.
  while (PacketPtr packet = buffer_->PollPacketToSend()) {
    std::lock_guard guard(endpoint_lock_);
    if (endpoint_) endpoint_->SendTo(packet->Bytes(), packet->PeerIP, packet->PeerPort);
    flushed_.fetch_add(1);
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (sender_->SentPackets() + sender_->FailedSends() + flushed_.load() <
             buffer_->GetBufferStats().PacketsSent &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

uint32_t TVoiceClient::PlayerId() const {
  std::lock_guard guard(lock_);
  return player_id_;
}

bool TVoiceClient::Connected() const {
  std::lock_guard guard(lock_);
  return connected_;
}

PacketPtr TVoiceClient::NewCommand(int16_t code, size_t size) const {
  return halvane::NewCommand(static_cast<uint16_t>(code), 0, PlayerId(), size);
}

uint32_t TVoiceClient::CommandsSent() const {
  std::lock_guard guard(lock_);
  return commands_sent_;
}

void TVoiceClient::Send(PacketPtr packet) {
  if (!buffer_) return;
  if (IsCommand(*packet)) {
    std::lock_guard guard(lock_);
    ++commands_sent_;
  }
  try {
    buffer_->SendPacket(std::move(packet), false);
  } catch (const std::exception&) {
    // A full queue loses the packet, as on the server side.
  }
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
  std::lock_guard guard(endpoint_lock_);
  if (endpoint_) endpoint_->SendTo(datagram, server_ip_, server_port_);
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
