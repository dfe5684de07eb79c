#pragma once
// TVoiceClient: the client end of the voice protocol over a real UDP socket.
//
// It keeps one client-role connection in a packet buffer of its own, with the
// same reliable delivery and keepalive as the server side: commands are
// numbered, acknowledged and resent, the connection pings while idle. Every
// command and voice frame the server delivers lands in an inbox that the
// caller reads in arrival order.
//
// Thread safety: all public operations may be called from any thread. Three
// threads of its own run while it is open: the socket's receive thread, the
// sender and the pump that moves delivered packets into the inbox.

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "common/clock.h"
#include "common/mutex.h"
#include "common/thread_annotations.h"
#include "protocol/maintenance_messages.h"
#include "protocol/packet.h"

namespace halvane {

class TClientLink;

using namespace std::chrono_literals;

struct TClientLogin {
  std::string NickName;
  std::string LogInName;  // empty: anonymous
  std::string Password;   // account password, or the server password
  bool MakeUnique = false;
  uint8_t ServerPasswordFlag = 0;
  std::array<uint16_t, 4> Version{2, 0, 13, 1};
  std::string ClientName = "halvane-client";
  std::string Platform = "Linux";
};

// A LoginReply as the client received it.
struct TLoginAnswer : TLoginReply {
  std::shared_ptr<const TPacket> Raw;  // the datagram as received
};

class TVoiceClient {
 public:
  explicit TVoiceClient(const TClock& clock = SystemClock());
  ~TVoiceClient();

  TVoiceClient(const TVoiceClient&) = delete;
  TVoiceClient& operator=(const TVoiceClient&) = delete;

  // Opens a socket on an ephemeral port (of `bind_ip`, empty = all) and
  // starts the threads. false when the socket cannot be opened.
  bool Open(const std::string& server_ip, uint16_t server_port, const std::string& bind_ip = "");
  // Ends the threads and closes the socket, without logging out.
  void Close();
  // Closes the socket and opens a new one on another port, keeping the
  // connection: the server then sees the client's packets from a new port.
  bool Rebind();
  uint16_t LocalPort() const;

  // Sends a login request and waits for the reply; nullopt on timeout.
  // An accepted login registers the connection.
  std::optional<TLoginAnswer> Login(const TClientLogin& login,
                                    std::chrono::milliseconds timeout = 2s);
  // JoinServer, then waits for LoginEnd (the lists arrive before it and stay
  // in the inbox). false on timeout.
  bool Join(const std::string& channel = "", const std::string& subchannel = "",
            const std::string& password = "", std::chrono::milliseconds timeout = 2s);
  // Logout, then waits for the server's PlayerLeft about this player (left in
  // the inbox). The connection closes on the server once it is acknowledged:
  // Logout returns only after that acknowledgement (and anything else still
  // queued) has been put on the wire, so that a Close right after it does
  // not leave the server waiting for it.
  bool Logout(std::chrono::milliseconds timeout = 2s);

  uint32_t PlayerId() const;
  // Whether the connection is still open (not timed out or closed).
  bool Connected() const;
  // True when nothing this client sent or received is on its way through
  // its own buffer: its commands are acknowledged, its queues are empty and
  // every delivered packet is in the inbox. True when not open.
  bool Settled() const;

  // A COMMAND of `size` bytes (at least the header) addressed as this
  // player; the caller fills the payload and hands it to Send.
  PacketPtr NewCommand(int16_t code, size_t size) const;
  void Send(PacketPtr packet);
  // Commands handed to Send so far; the connection numbers them from 1 in
  // this order, so this is the sequence number of the last one.
  uint32_t CommandsSent() const;
  // A VOICEC2S with `payload` after the 16-byte header (for selector 1 the
  // payload starts with the target list).
  void SendVoice(uint8_t selector, std::span<const uint8_t> payload, uint8_t attribute_byte = 0,
                 uint16_t attribute_word = 0);
  // A datagram straight to the server, outside the connection.
  void SendRaw(std::span<const uint8_t> datagram);

  // The first inbox packet for which `match` holds, taken out of the inbox;
  // null after `timeout`. Packets before it stay.
  PacketPtr WaitFor(const std::function<bool(const TPacket&)>& match,
                    std::chrono::milliseconds timeout = 2s);
  // The first COMMAND with this code.
  PacketPtr WaitForCommand(int16_t code, std::chrono::milliseconds timeout = 2s);
  // Everything in the inbox, oldest first.
  std::deque<PacketPtr> TakeAll();
  // Waits `quiet` for the inbox to stay unchanged, then takes everything.
  std::deque<PacketPtr> TakeAllAfter(std::chrono::milliseconds quiet);

  // Called on the pump thread for every delivered packet before it is put in
  // the inbox; with the callback answering true it is not put there.
  void SetPacketCallback(std::function<bool(const TPacket&)> callback);

 private:
  const TClock& clock_;
  std::unique_ptr<TClientLink> link_;  // set while open

  mutable TMutex lock_;
  std::condition_variable_any changed_;
  std::deque<PacketPtr> inbox_ GUARDED_BY(lock_);
  uint32_t player_id_ GUARDED_BY(lock_) = 0;
  bool connected_ GUARDED_BY(lock_) = false;
  uint32_t commands_sent_ GUARDED_BY(lock_) = 0;
  std::function<bool(const TPacket&)> callback_ GUARDED_BY(lock_);
};

}  // namespace halvane
