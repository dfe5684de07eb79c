#pragma once
// TUdpEndpoint: one IPv4 UDP socket with a receive thread.
//
// Open binds the socket (all interfaces when the address is empty) and starts
// the receive thread, which waits at most 1000 ms at a time for data so that
// it notices a stop, and hands each datagram of up to kMaxDatagram bytes to
// the handler with the sender's dotted address and port. A longer datagram is
// not delivered (it is counted). Exceptions thrown by the handler are
// swallowed; the thread goes on with the next datagram. Sending uses the same
// socket, so replies leave from the bound port. Broadcast is not enabled.
//
// Thread safety: SendTo, Active, LocalPort and the counters may be called
// from any thread while the endpoint is open. Open and Close belong to the
// owner's thread; Close must not be called from the handler. After Close
// returns, no handler call is running or will run.

#include <atomic>
#include <cstdint>
#include <functional>
#include <shared_mutex>
#include <span>
#include <string>
#include <thread>

namespace halvane {

class TUdpEndpoint {
 public:
  static constexpr size_t kMaxDatagram = 8192;
  static constexpr int kReadinessWaitMs = 1000;

  using THandler = std::function<void(std::span<const uint8_t> data, const std::string& peer_ip,
                                      uint16_t peer_port)>;

  TUdpEndpoint() = default;
  ~TUdpEndpoint() { Close(); }

  TUdpEndpoint(const TUdpEndpoint&) = delete;
  TUdpEndpoint& operator=(const TUdpEndpoint&) = delete;

  // false when already open, the address is not a dotted IPv4 address, or
  // the port cannot be bound; nothing is left running then. Port 0 binds an
  // ephemeral port (see LocalPort).
  bool Open(const std::string& bind_ip, uint16_t port, THandler handler);
  void Close();
  bool Active() const { return active_.load(std::memory_order_acquire); }
  // One datagram to a dotted IPv4 address; false when the address is bad,
  // the endpoint is closed or the system refuses the send.
  bool SendTo(std::span<const uint8_t> data, const std::string& ip, uint16_t port);
  // The bound port, 0 when closed.
  uint16_t LocalPort() const { return local_port_.load(std::memory_order_acquire); }

  uint64_t DatagramsDelivered() const { return delivered_.load(std::memory_order_relaxed); }
  uint64_t OversizedDropped() const { return oversized_.load(std::memory_order_relaxed); }

 private:
  void ReceiveLoop();

  // Senders hold it shared while they use the socket; Close takes it
  // exclusively to release the socket, so no send hits a reused descriptor.
  mutable std::shared_mutex socket_mutex_;
  std::atomic<int> socket_{-1};
  int wake_fd_ = -1;  // eventfd that ends the readiness wait at Close
  THandler handler_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> active_{false};
  std::atomic<uint16_t> local_port_{0};
  std::atomic<uint64_t> delivered_{0};
  std::atomic<uint64_t> oversized_{0};
};

}  // namespace halvane
