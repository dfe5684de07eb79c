/*
 * Runs many players over one TClientLink. Open wires the link's hooks so that an accepted login
 * adds a member record and every buffer event reaches OnEvent on the pump thread. members_,
 * guarded by lock_, records for each player id whether its LoginEnd and its own PlayerLeft have
 * arrived and whether its connection is still up. Join and Logout send a command and then wait on
 * changed_ until those flags change. The packet callback is held as a shared pointer swapped under
 * lock_, so the pump can call it without holding the lock.
 */
#include "client/client_pool.h"

#include "client/client_link.h"
#include "protocol/login_messages.h"
#include "protocol/message.h"
#include "protocol/voice_frames.h"
#include "transport/packet_buffers.h"

namespace halvane {

TClientPool::TClientPool(const TClock& clock) : clock_(clock) {}

TClientPool::~TClientPool() {
  Close();
}

bool TClientPool::Open(const std::string& server_ip, uint16_t server_port,
                       const std::string& bind_ip) {
  // A second Open while already open fails rather than replacing the running link.
  if (link_) return false;
  TClientLink::THooks hooks;
  // Runs on the socket thread under the link's login lock; assigning a fresh TMember also resets
  // the flags of an id seen before.
  hooks.OnLoginAccepted = [this](const TLoginAnswer& answer) {
    TMutexLock guard(lock_);
    members_[answer.PlayerId] = TMember{};
  };
  hooks.OnEvent = [this](TReceived& event) { OnEvent(event); };
  // The hooks copy the callbacks here, so SetArrivalCallback or SetDepartureCallback after Open
  // does not reach this link.
  hooks.OnArrival = arrival_;
  hooks.OnDeparture = departure_;
  auto link = std::make_unique<TClientLink>(clock_);
  // The socket takes the traffic of many players: a burst of copies for all
  // of them must fit while the receiving thread waits for a core.
  link->SetReceiveBufferRequest(kReceiveBufferRequest);
  if (!link->Open(server_ip, server_port, bind_ip, std::move(hooks))) return false;
  // link_ is set only after Open succeeds, so a failed Open leaves the pool closed and a later
  // Open can try again.
  link_ = std::move(link);
  return true;
}

void TClientPool::Close() {
  if (!link_) return;
  // The link's threads end before members_ is cleared, so no hook adds a member after the clear.
  link_->Close();
  link_.reset();
  TMutexLock guard(lock_);
  members_.clear();
}

void TClientPool::SetPacketCallback(TCallback callback) {
  // An empty callback is stored as null, so OnEvent skips the call instead of invoking an empty
  // function.
  auto shared = callback ? std::make_shared<const TCallback>(std::move(callback)) : nullptr;
  TMutexLock guard(lock_);
  callback_ = std::move(shared);
}

void TClientPool::OnEvent(TReceived& event) {
  // A timeout or close keeps the member but marks it disconnected; this ends a waiting Logout and
  // drops the player from Size.
  if (event.Event != TReceiveEvent::rePacket) {
    TMutexLock guard(lock_);
    auto it = members_.find(event.PlayerId);
    if (it != members_.end()) it->second.Connected = false;
    changed_.notify_all();
    return;
  }
  const TPacket& packet = *event.Packet;
  const uint32_t player = PlayerId(packet);
  std::shared_ptr<const TCallback> callback;
  {
    TMutexLock guard(lock_);
    auto it = members_.find(player);
    if (it != members_.end()) {
      TMember& member = it->second;
      if (CommandCode(packet) == proto::kLoginEnd) {
        member.LoginEnd = true;
        changed_.notify_all();
      }
      // Only a PlayerLeft naming this same player marks it left; PlayerLefts about other players
      // pass through to the callback.
      TDecoded<TPlayerLeft> left = Decode<TPlayerLeft>(packet);
      if (left && left->PlayerId == player) {
        member.Left = true;
        changed_.notify_all();
      }
    }
    // The callback is copied under the lock, so a concurrent SetPacketCallback cannot destroy it
    // while the pump is calling it.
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
  // Send does nothing when the pool is closed, so the wait below then runs to its timeout and
  // returns false.
  Send(Encode(TJoinServer{0, channel, "", ""}, player_id));
  TMutexLock guard(lock_);
  return changed_.wait_for(lock_, timeout, [&]() REQUIRES(lock_) {
    auto it = members_.find(player_id);
    return it != members_.end() && it->second.LoginEnd;
  });
}

bool TClientPool::Logout(uint32_t player_id, std::chrono::milliseconds timeout) {
  Send(Encode(THeaderOnly{proto::kLogout}, player_id));
  TMutexLock guard(lock_);
  const bool left = changed_.wait_for(lock_, timeout, [&]() REQUIRES(lock_) {
    auto it = members_.find(player_id);
    // The wait ends on the player's own PlayerLeft, a lost connection, or a member already erased.
    return it == members_.end() || it->second.Left || !it->second.Connected;
  });
  // lock_ is released before the link calls below, which can wait up to 200 ms.
  guard.Unlock();
  // The server closes its end when our acknowledgement of the PlayerLeft
  // arrives; let it leave before the connection goes.
  if (left && link_) link_->FlushSends(std::chrono::milliseconds(200));
  // The connection is removed even when the wait timed out, so a failed logout does not leave it
  // in the buffer.
  if (link_) link_->RemoveConnection(player_id);
  TMutexLock again(lock_);
  members_.erase(player_id);
  return left;
}

void TClientPool::Send(PacketPtr packet) {
  if (link_) link_->Send(std::move(packet));
}

void TClientPool::SendVoice(uint32_t player_id, uint8_t selector,
                            std::span<const uint8_t> payload) {
  TVoiceC2S frame;
  frame.Selector = selector;
  frame.PlayerId = player_id;
  frame.Data = payload;
  Send(Encode(frame));
}

int TClientPool::ReceiveBufferBytes() const {
  return link_ ? link_->ReceiveBufferBytes() : 0;
}

size_t TClientPool::Size() const {
  TMutexLock guard(lock_);
  size_t n = 0;
  // Each bool adds 0 or 1. Members whose connection timed out stay in the map until Logout erases
  // them, but they are not counted.
  for (const auto& [id, member] : members_) n += member.Connected && !member.Left;
  return n;
}

}  // namespace halvane
