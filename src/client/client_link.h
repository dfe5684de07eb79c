#pragma once
// TClientLink: the transport half of a voice client, shared by TVoiceClient
// (one player) and TClientPool (many players on one socket).
//
// It owns one UDP socket, a client-role packet buffer, the sender thread and
// the pump thread that takes delivered packets and connection events from
// the buffer. Login replies are read here, before the buffer, since they
// carry the player id that no connection knows yet: an accepted one opens
// the connection. Everything else goes to StoreReceivedPacket.
//
// Thread safety: all public operations may be called from any thread once
// Open() has returned; Open and Close belong to the owner. The hooks run on
// the link's threads: OnEvent on the pump's without any lock of the link,
// OnLoginAccepted on the socket's under the link's login lock (so it must
// not call Login()).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "client/voice_client.h"
#include "common/clock.h"
#include "common/mutex.h"
#include "common/thread_annotations.h"
#include "protocol/packet.h"

namespace halvane {

class TCustomPacketBuffer;
class THVUDPSender;
class TUdpEndpoint;
struct TReceived;

class TClientLink {
 public:
  struct THooks {
    // An accepted login; its connection has just been added.
    std::function<void(const TLoginAnswer& answer)> OnLoginAccepted;
    // Every event of the buffer but the end: a delivered packet, or the
    // timeout or close of a connection (already removed from the buffer).
    std::function<void(TReceived& event)> OnEvent;
    // Every datagram as it comes out of the socket, on the socket's thread,
    // before the buffer has checked it: for a measurement that must not
    // include the pump's own hop. Optional.
    std::function<void(const TPacket& packet)> OnArrival;
    // Every datagram of a connection just before it is handed to the
    // socket, on the sender's thread: the moment it leaves, for the same
    // kind of measurement. Optional.
    std::function<void(const TPacket& packet)> OnDeparture;
  };

  explicit TClientLink(const TClock& clock);
  ~TClientLink();  // closes

  TClientLink(const TClientLink&) = delete;
  TClientLink& operator=(const TClientLink&) = delete;

  // A socket on an ephemeral port of `bind_ip` (empty = all), and the
  // threads. false when the socket cannot be opened.
  bool Open(const std::string& server_ip, uint16_t server_port, const std::string& bind_ip,
            THooks hooks);
  // The receive buffer to ask for on the sockets Open and Rebind make (see
  // TUdpEndpoint::SetReceiveBufferRequest); before Open.
  void SetReceiveBufferRequest(int bytes) { receive_buffer_request_ = bytes; }
  // What the system gave the socket; 0 when closed.
  int ReceiveBufferBytes() const;
  // Sends what is due (the last acknowledgements above all), then ends the
  // threads and closes the socket.
  void Close();
  bool IsOpen() const { return buffer_ != nullptr; }
  // A new socket on another port in place of the old one; the connections stay.
  bool Rebind();
  uint16_t LocalPort() const;

  // Sends a login request and waits for the reply; logins go one at a time,
  // since a reply carries nothing that ties it to its request.
  std::optional<TLoginAnswer> Login(const TClientLogin& login, std::chrono::milliseconds timeout);

  // Hands a packet to the buffer; a full queue loses it, as on the server.
  void Send(PacketPtr packet);
  // A datagram straight to the server, outside any connection.
  void SendRaw(std::span<const uint8_t> datagram);
  // Sends what the connections have ready now and waits (at most `timeout`)
  // until every packet taken from the buffer has been handed to the socket.
  void FlushSends(std::chrono::milliseconds timeout);
  void RemoveConnection(uint32_t player_id);
  // See TCustomPacketBuffer::Settled; true when not open.
  bool Settled() const;

 private:
  bool OpenSocket();
  void OnDatagram(std::span<const uint8_t> data, const std::string& ip, uint16_t port);
  void Pump();

  const TClock& clock_;
  std::string server_ip_;
  uint16_t server_port_ = 0;
  std::string bind_ip_;
  int receive_buffer_request_ = 0;  // set before Open
  THooks hooks_;
  std::unique_ptr<TCustomPacketBuffer> buffer_;
  std::unique_ptr<THVUDPSender> sender_;
  std::thread pump_;

  // Guards endpoint_ against a Rebind.
  mutable TMutex endpoint_lock_;
  std::unique_ptr<TUdpEndpoint> endpoint_ GUARDED_BY(endpoint_lock_);

  TMutex login_serial_;  // one login at a time; taken before login_lock_
  TMutex login_lock_;
  std::condition_variable_any login_changed_;
  std::optional<TLoginAnswer> login_answer_ GUARDED_BY(login_lock_);
  bool login_pending_ GUARDED_BY(login_lock_) = false;

  // Packets FlushSends put on the wire itself, beside the sender thread.
  std::atomic<uint64_t> flushed_{0};
};

}  // namespace halvane
