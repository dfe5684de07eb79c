#include "client/client_link.h"

#include <utility>

#include "protocol/message.h"
#include "transport/packet_buffers.h"
#include "transport/udp_endpoint.h"
#include "transport/udp_sender.h"

namespace halvane {

namespace {

// A checksummed login request, the first maintenance packet of its
// connection-to-be.
PacketPtr LoginRequestPacket(const TClientLogin& login) {
  TLoginRequest request;
  request.ClientName = login.ClientName;
  request.ClientPlatform = login.Platform;
  request.ClientVersion = login.Version;
  request.MakeUnique = login.MakeUnique;
  request.ServerPasswordFlag = login.ServerPasswordFlag;
  request.LogInName = login.LogInName;
  request.Password = login.Password;
  request.NickName = login.NickName;
  PacketPtr packet = Encode(request);
  TMaintenanceView(*packet).SetSequence(1);
  SetChecksum(*packet);
  return packet;
}

}  // namespace

TClientLink::TClientLink(const TClock& clock) : clock_(clock) {}

TClientLink::~TClientLink() {
  Close();
}

bool TClientLink::OpenSocket() {
  auto endpoint = std::make_unique<TUdpEndpoint>();
  endpoint->SetReceiveBufferRequest(receive_buffer_request_);
  bool ok = endpoint->Open(
      bind_ip_, 0, [this](std::span<const uint8_t> data, const std::string& ip, uint16_t port) {
        OnDatagram(data, ip, port);
      });
  if (!ok) return false;
  std::unique_ptr<TUdpEndpoint> old;
  {
    TMutexLock guard(endpoint_lock_);
    old = std::move(endpoint_);
    endpoint_ = std::move(endpoint);
  }
  if (old) old->Close();
  return true;
}

bool TClientLink::Open(const std::string& server_ip, uint16_t server_port,
                       const std::string& bind_ip, THooks hooks) {
  if (buffer_) return false;
  server_ip_ = server_ip;
  server_port_ = server_port;
  bind_ip_ = bind_ip;
  hooks_ = std::move(hooks);
  buffer_ = std::make_unique<TCustomPacketBuffer>(false, clock_);
  if (!OpenSocket()) {
    buffer_.reset();
    return false;
  }
  sender_ = std::make_unique<THVUDPSender>(*buffer_, [this](const TPacket& packet) {
    if (hooks_.OnDeparture) hooks_.OnDeparture(packet);
    TMutexLock guard(endpoint_lock_);
    return endpoint_ && endpoint_->SendTo(packet.Bytes(), packet.PeerIP, packet.PeerPort);
  });
  sender_->Start();
  pump_ = std::thread([this] { Pump(); });
  return true;
}

bool TClientLink::Rebind() {
  return buffer_ && OpenSocket();
}

void TClientLink::Close() {
  if (!buffer_) return;
  // Without the acknowledgement of its farewell the server would keep a
  // leaving player for its closing timeout, its nick still taken.
  FlushSends(std::chrono::milliseconds(200));
  sender_->RequestStop();
  buffer_->Shutdown(0);
  sender_->Join();
  if (pump_.joinable()) pump_.join();
  std::unique_ptr<TUdpEndpoint> endpoint;
  {
    TMutexLock guard(endpoint_lock_);
    endpoint = std::move(endpoint_);
  }
  if (endpoint) endpoint->Close();  // no datagram reaches the buffer after this
  sender_.reset();
  buffer_.reset();
}

int TClientLink::ReceiveBufferBytes() const {
  TMutexLock guard(endpoint_lock_);
  return endpoint_ ? endpoint_->ReceiveBufferBytes() : 0;
}

uint16_t TClientLink::LocalPort() const {
  TMutexLock guard(endpoint_lock_);
  return endpoint_ ? endpoint_->LocalPort() : 0;
}

void TClientLink::OnDatagram(std::span<const uint8_t> data, const std::string& ip, uint16_t port) {
  auto packet = std::make_unique<TPacket>(data);
  packet->SetPeer(ip, port);
  if (hooks_.OnArrival) hooks_.OnArrival(*packet);
  if (MaintenanceType(*packet) == kMaintLoginReply) {
    if (!CheckChecksum(*packet)) return;
    TDecoded<TLoginReply> reply = Decode<TLoginReply>(*packet);
    if (!reply) return;
    {
      TMutexLock guard(login_lock_);
      if (!login_pending_) return;
      TLoginAnswer answer;
      static_cast<TLoginReply&>(answer) = std::move(*reply);
      answer.Raw = std::move(packet);
      if (answer.Result == 1) {
        buffer_->AddConnection(answer.PlayerId, answer.ConnectionId, server_ip_, server_port_, 1);
        // Under the login lock: the owner knows its player before Login()
        // can return the answer.
        if (hooks_.OnLoginAccepted) hooks_.OnLoginAccepted(answer);
      }
      login_answer_ = std::move(answer);
      login_pending_ = false;
    }
    login_changed_.notify_all();
    return;
  }
  // One for no connection of ours, or a full queue, is gone: the server
  // resends what it has to.
  buffer_->StoreReceivedPacket(std::move(packet));
}

void TClientLink::Pump() {
  while (true) {
    TReceived event = buffer_->WaitForReceived();
    if (event.Event == TReceiveEvent::reTerminated) break;
    if (event.Event != TReceiveEvent::rePacket) buffer_->RemoveConnection(event.PlayerId);
    if (event.Event == TReceiveEvent::rePacket && !event.Packet) continue;
    if (hooks_.OnEvent) hooks_.OnEvent(event);
  }
  buffer_->ThreadDone(TCustomPacketBuffer::kListenerThread);
}

std::optional<TLoginAnswer> TClientLink::Login(const TClientLogin& login,
                                               std::chrono::milliseconds timeout) {
  TMutexLock serial(login_serial_);
  PacketPtr request = LoginRequestPacket(login);
  {
    TMutexLock guard(login_lock_);
    login_answer_.reset();
    login_pending_ = true;
  }
  SendRaw(request->Bytes());
  TMutexLock guard(login_lock_);
  login_changed_.wait_for(login_lock_, timeout,
                          [&]() REQUIRES(login_lock_) { return login_answer_.has_value(); });
  login_pending_ = false;
  return std::exchange(login_answer_, std::nullopt);
}

void TClientLink::Send(PacketPtr packet) {
  if (!buffer_) return;
  // A full queue loses the packet, as on the server side.
  (void)buffer_->SendPacket(std::move(packet), false);
}

void TClientLink::SendRaw(std::span<const uint8_t> datagram) {
  TMutexLock guard(endpoint_lock_);
  if (endpoint_) endpoint_->SendTo(datagram, server_ip_, server_port_);
}

void TClientLink::FlushSends(std::chrono::milliseconds timeout) {
  if (!buffer_ || !sender_) return;
  // The sender thread may be asleep until its next deadline; take what is
  // due now and send it here. Packets the thread has already taken are
  // counted by the buffer and, once on the wire, by the thread.
  while (PacketPtr packet = buffer_->PollPacketToSend()) {
    TMutexLock guard(endpoint_lock_);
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

void TClientLink::RemoveConnection(uint32_t player_id) {
  if (buffer_) buffer_->RemoveConnection(player_id);
}

bool TClientLink::Settled() const {
  return !buffer_ || buffer_->Settled();
}

}  // namespace halvane
