/*
 * Wraps a TClientLink for a caller thread. The link's hooks fill shared state under lock_ (player
 * id, connected flag and an inbox of packets). Every wait here blocks on changed_, which the event
 * hook notifies after each delivery or disconnect. Open must succeed before Login, Join, Send or
 * the waits do anything. Sends are addressed with the player id that login stored. An installed
 * packet callback sees each packet first, and only the packets it declines reach the inbox.
 */
#include "client/voice_client.h"

#include <utility>

#include "client/client_link.h"
#include "protocol/login_messages.h"
#include "protocol/message.h"
#include "protocol/voice_frames.h"
#include "transport/packet_buffers.h"

namespace halvane {

TVoiceClient::TVoiceClient(const TClock& clock) : clock_(clock) {}

TVoiceClient::~TVoiceClient() {
  Close();
}

bool TVoiceClient::Open(const std::string& server_ip, uint16_t server_port,
                        const std::string& bind_ip) {
  // A second Open while a link exists is refused rather than replacing the link.
  if (link_) return false;
  TClientLink::THooks hooks;
  hooks.OnLoginAccepted = [this](const TLoginAnswer& answer) {
    TMutexLock guard(lock_);
    player_id_ = answer.PlayerId;
    connected_ = true;
  };
  hooks.OnEvent = [this](TReceived& event) {
    TMutexLock guard(lock_);
    // Any event other than a packet is taken as loss of the connection.
    if (event.Event != TReceiveEvent::rePacket) {
      connected_ = false;
    } else if (!callback_ || !callback_(*event.Packet)) {
      inbox_.push_back(std::move(event.Packet));
    }
    changed_.notify_all();
  };
  auto link = std::make_unique<TClientLink>(clock_);
  // The link is kept only once it has opened, so a failed Open leaves the client closed and can be
  // retried.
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
  // lock_ is taken only after the link is gone, since the link's hooks take lock_ themselves.
  TMutexLock guard(lock_);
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
  Send(Encode(TJoinServer{0, channel, subchannel, password}, PlayerId()));
  // LoginEnd stays behind the lists; only the test for it looks ahead.
  TMutexLock guard(lock_);
  // Returns false on timeout. Each time changed_ fires, the whole inbox is scanned again without
  // removing anything.
  return changed_.wait_for(lock_, timeout, [&]() REQUIRES(lock_) {
    for (const PacketPtr& packet : inbox_) {
      if (CommandCode(*packet) == proto::kLoginEnd) return true;
    }
    return false;
  });
}

bool TVoiceClient::Logout(std::chrono::milliseconds timeout) {
  Send(Encode(THeaderOnly{proto::kLogout}, PlayerId()));
  // The server answers with our own PlayerLeft and closes its end once we
  // have acknowledged it; the acknowledgement goes out on its own.
  TMutexLock guard(lock_);
  // The id is read under the lock once, for use inside the predicate.
  const uint32_t me = player_id_;
  bool left = changed_.wait_for(lock_, timeout, [&]() REQUIRES(lock_) {
    for (const PacketPtr& packet : inbox_) {
      TDecoded<TPlayerLeft> notice = Decode<TPlayerLeft>(*packet);
      if (notice && notice->PlayerId == me) return true;
    }
    // A lost connection also ends the wait and counts as having left.
    return !connected_;
  });
  // Marked disconnected whether or not the notice came. The lock is released before FlushSends so
  // the hooks can still deliver while it runs.
  connected_ = false;
  guard.Unlock();
  // Gives the queued acknowledgement up to 200 ms to go out.
  if (left && link_) link_->FlushSends(std::chrono::milliseconds(200));
  return left;
}

uint32_t TVoiceClient::PlayerId() const {
  TMutexLock guard(lock_);
  return player_id_;
}

bool TVoiceClient::Connected() const {
  TMutexLock guard(lock_);
  return connected_;
}

bool TVoiceClient::Settled() const {
  return !link_ || link_->Settled();
}

PacketPtr TVoiceClient::NewCommand(int16_t code, size_t size) const {
  return halvane::NewCommand(static_cast<uint16_t>(code), 0, PlayerId(), size);
}

uint32_t TVoiceClient::CommandsSent() const {
  TMutexLock guard(lock_);
  return commands_sent_;
}

void TVoiceClient::Send(PacketPtr packet) {
  if (!link_) return;
  // Only commands are counted; voice and raw packets are not.
  if (IsCommand(*packet)) {
    TMutexLock guard(lock_);
    ++commands_sent_;
  }
  link_->Send(std::move(packet));
}

void TVoiceClient::SendVoice(uint8_t selector, std::span<const uint8_t> payload,
                             uint8_t attribute_byte, uint16_t attribute_word) {
  TVoiceC2S frame;
  frame.Selector = selector;
  frame.AttributeByte = attribute_byte;
  frame.AttributeWord = attribute_word;
  frame.PlayerId = PlayerId();
  frame.Data = payload;
  Send(Encode(frame));
}

void TVoiceClient::SendRaw(std::span<const uint8_t> datagram) {
  if (link_) link_->SendRaw(datagram);
}

PacketPtr TVoiceClient::WaitFor(const std::function<bool(const TPacket&)>& match,
                                std::chrono::milliseconds timeout) {
  TMutexLock guard(lock_);
  PacketPtr found;
  changed_.wait_for(lock_, timeout, [&]() REQUIRES(lock_) {
    for (auto it = inbox_.begin(); it != inbox_.end(); ++it) {
      if (match(**it)) {
        // The first match in arrival order is taken out; earlier packets that do not match stay
        // queued.
        found = std::move(*it);
        inbox_.erase(it);
        return true;
      }
    }
    return false;
  });
  // Null when the timeout passed without a match.
  return found;
}

PacketPtr TVoiceClient::WaitForCommand(int16_t code, std::chrono::milliseconds timeout) {
  return WaitFor([code](const TPacket& p) { return CommandCode(p) == code; }, timeout);
}

std::deque<PacketPtr> TVoiceClient::TakeAll() {
  TMutexLock guard(lock_);
  return std::exchange(inbox_, {});
}

std::deque<PacketPtr> TVoiceClient::TakeAllAfter(std::chrono::milliseconds quiet) {
  TMutexLock guard(lock_);
  size_t seen = inbox_.size();
  // Keeps waiting while each quiet span sees new packets and drains once a whole `quiet` span
  // passes with no arrival. Example: with quiet at 100 ms and packets at 50 and 120 ms, it drains
  // at about 220 ms.
  while (changed_.wait_for(lock_, quiet, [&]() REQUIRES(lock_) { return inbox_.size() != seen; })) {
    seen = inbox_.size();
  }
  return std::exchange(inbox_, {});
}

void TVoiceClient::SetPacketCallback(std::function<bool(const TPacket&)> callback) {
  // Set under lock_, which the event hook also holds while calling the callback, so the callback
  // runs with lock_ held.
  TMutexLock guard(lock_);
  callback_ = std::move(callback);
}

}  // namespace halvane
