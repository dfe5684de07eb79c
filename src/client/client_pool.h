#pragma once
// TClientPool: many client connections to one server over a single UDP
// socket and a single set of threads, for load tests.
//
// A TVoiceClient has a socket and three threads of its own; hundreds of
// them spend more time switching threads than the server spends relaying.
// The pool keeps one client-role packet buffer holding a connection per
// player (the server gives every player its own id, and each datagram names
// its player at byte 8, so the buffer tells the connections apart), one
// socket, one sender and one pump. Logins go one at a time: a LoginReply
// carries nothing that ties it to its request but the socket it arrives on.
//
// Delivered packets are handed to the callback on the pump thread, with the
// id of the player they were delivered to; the pool itself only watches for
// each player's LoginEnd and its own PlayerLeft.
//
// Thread safety: every public operation may be called from any thread;
// SetPacketCallback before the first login, SetArrivalCallback and
// SetDepartureCallback before Open.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>

#include "client/voice_client.h"
#include "common/clock.h"
#include "common/mutex.h"
#include "common/thread_annotations.h"
#include "protocol/packet.h"

namespace halvane {

class TClientLink;
struct TReceived;

class TClientPool {
 public:
  using TCallback = std::function<void(uint32_t player_id, const TPacket& packet)>;

  explicit TClientPool(const TClock& clock = SystemClock());
  ~TClientPool();

  TClientPool(const TClientPool&) = delete;
  TClientPool& operator=(const TClientPool&) = delete;

  bool Open(const std::string& server_ip, uint16_t server_port, const std::string& bind_ip = "");
  // Ends the threads and closes the socket without logging anybody out.
  void Close();
  void SetPacketCallback(TCallback callback);
  // Every datagram on the socket's thread as it arrives, before the buffer
  // and the pump (see TClientLink::THooks::OnArrival).
  void SetArrivalCallback(std::function<void(const TPacket& packet)> callback) {
    arrival_ = std::move(callback);
  }
  // Every datagram of the pool's players on the sender's thread just before
  // it goes to the socket (see TClientLink::THooks::OnDeparture).
  void SetDepartureCallback(std::function<void(const TPacket& packet)> callback) {
    departure_ = std::move(callback);
  }

  // As TVoiceClient::Login; an accepted login adds a connection.
  std::optional<TLoginAnswer> Login(const TClientLogin& login,
                                    std::chrono::milliseconds timeout = std::chrono::seconds(2));
  // JoinServer for the player, then waits for its LoginEnd.
  bool Join(uint32_t player_id, const std::string& channel = "",
            std::chrono::milliseconds timeout = std::chrono::seconds(2));
  // Logout, then waits for the player's own PlayerLeft and for its
  // acknowledgement to leave; the connection is then removed.
  bool Logout(uint32_t player_id, std::chrono::milliseconds timeout = std::chrono::seconds(2));

  // A COMMAND or voice packet; byte 8 names the sending player.
  void Send(PacketPtr packet);
  void SendVoice(uint32_t player_id, uint8_t selector, std::span<const uint8_t> payload);
  // Players logged in and not yet logged out or timed out.
  size_t Size() const;
  // The receive buffer the system gave the pool's socket; 0 when closed.
  int ReceiveBufferBytes() const;

  // What the pool asks for (the system caps it at net.core.rmem_max).
  static constexpr int kReceiveBufferRequest = 4 << 20;

 private:
  struct TMember {
    bool LoginEnd = false;
    bool Left = false;
    bool Connected = true;
  };

  void OnEvent(TReceived& event);

  const TClock& clock_;
  std::unique_ptr<TClientLink> link_;  // set while open

  mutable TMutex lock_;
  std::condition_variable_any changed_;
  std::unordered_map<uint32_t, TMember> members_ GUARDED_BY(lock_);
  // Swapped whole under lock_; the pump takes a reference for each packet
  // and calls it without the lock.
  std::shared_ptr<const TCallback> callback_ GUARDED_BY(lock_);
  std::function<void(const TPacket& packet)> arrival_;    // set before Open
  std::function<void(const TPacket& packet)> departure_;  // set before Open
};

}  // namespace halvane
