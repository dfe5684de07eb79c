#pragma once
// TUdpEndpoint: one IPv4 UDP socket and what receives from it.
//
// Open binds the socket (all interfaces when the address is empty) and starts
// receiving: on a thread of its own, which sleeps without a time limit until
// data arrives or Close wakes it (an eventfd), or, when the endpoint is made
// with a TReceivePool, on one of the pool's shared threads, so that an idle
// endpoint costs neither CPU nor a thread. It takes up to kReceiveBatch
// datagrams per system call (recvmmsg) and hands each of up to kMaxDatagram
// bytes to the handler, in arrival order, with the sender's dotted address
// and port. A longer datagram is not delivered (it is counted). Exceptions
// thrown by the handler are swallowed; receiving goes on with the next
// datagram. Sending uses the same socket, so replies leave from the bound
// port; SendPackets hands a whole batch to the kernel at once (sendmmsg).
// Where a batched call is missing (ENOSYS and the like) the endpoint falls
// back to one call per datagram for good. Broadcast is not enabled.
//
// Thread safety: SendTo, SendPackets, Active, LocalPort and the counters may
// be called from any thread while the endpoint is open. Open and Close belong
// to the owner's thread; Close must not be called from the handler. After
// Close returns, no handler call is running or will run. RequestClose (any
// thread) stops delivery and wakes an own receive thread early, so that many
// endpoints can be told to stop at once before each is closed.

#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <thread>

#include "common/mutex.h"
#include "protocol/packet.h"

namespace halvane {

// The batched system calls, replaceable so that tests can take them away.
struct TSocketCalls {
  using TRecvMmsg = int (*)(int fd, mmsghdr* messages, unsigned count, int flags,
                            timespec* timeout);
  using TSendMmsg = int (*)(int fd, mmsghdr* messages, unsigned count, int flags);
  TRecvMmsg RecvMmsg;
  TSendMmsg SendMmsg;
  static TSocketCalls System();
};

class TReceivePool;

class TUdpEndpoint {
 public:
  static constexpr size_t kMaxDatagram = 8192;
  static constexpr unsigned kReceiveBatch = 16;
  static constexpr unsigned kSendBatch = 64;
  // What one batched receive writes into: a slot per datagram, one byte
  // longer than the limit so that a longer datagram shows as cut.
  static constexpr size_t kReceiveStorage = kReceiveBatch * (kMaxDatagram + 1);

  using THandler = std::function<void(std::span<const uint8_t> data, const std::string& peer_ip,
                                      uint16_t peer_port)>;

  TUdpEndpoint() : TUdpEndpoint(TSocketCalls::System()) {}
  // With a pool, the pool's threads receive; it must outlive the endpoint.
  explicit TUdpEndpoint(TSocketCalls calls, TReceivePool* pool = nullptr)
      : calls_(calls), pool_(pool) {}
  explicit TUdpEndpoint(TReceivePool* pool) : TUdpEndpoint(TSocketCalls::System(), pool) {}
  ~TUdpEndpoint() { Close(); }

  TUdpEndpoint(const TUdpEndpoint&) = delete;
  TUdpEndpoint& operator=(const TUdpEndpoint&) = delete;

  // false when already open, the address is not a dotted IPv4 address, or
  // the port cannot be bound; nothing is left running then. Port 0 binds an
  // ephemeral port (see LocalPort).
  bool Open(const std::string& bind_ip, uint16_t port, THandler handler);
  // The receive buffer to ask the system for on the sockets Open makes from
  // now on (the system caps it at net.core.rmem_max); 0, the default, keeps
  // the system's default size. For a socket that many players share.
  void SetReceiveBufferRequest(int bytes) { receive_buffer_request_ = bytes; }
  // The same for the send buffer (capped at net.core.wmem_max).
  void SetSendBufferRequest(int bytes) { send_buffer_request_ = bytes; }
  // The receive buffer the system gives the open socket (SO_RCVBUF, which
  // counts the kernel's bookkeeping as well); 0 when closed.
  int ReceiveBufferBytes() const;
  // The send buffer likewise (SO_SNDBUF).
  int SendBufferBytes() const;
  // Whether the system gave the open socket less than was asked for: Linux
  // reads back twice the size it granted, so a read-back below twice the
  // request is a cap. False when nothing was asked for or the socket is closed.
  bool ReceiveBufferCapped() const;
  bool SendBufferCapped() const;
  // Stops delivery and wakes an own receive thread without waiting for it.
  void RequestClose();
  void Close();
  bool Active() const { return active_.load(std::memory_order_acquire); }
  // One datagram to a dotted IPv4 address; false when the address is bad,
  // the endpoint is closed or the system refuses the send.
  bool SendTo(std::span<const uint8_t> data, const std::string& ip, uint16_t port);
  // Each packet as one datagram to its PeerIP/PeerPort, in order, batched.
  // Answers how many went out; a packet with a bad address or one that the
  // system refuses is skipped and the rest still go.
  size_t SendPackets(std::span<const PacketPtr> packets);
  // The bound port, 0 when closed.
  uint16_t LocalPort() const { return local_port_.load(std::memory_order_acquire); }

  uint64_t DatagramsDelivered() const { return delivered_.load(std::memory_order_relaxed); }
  uint64_t OversizedDropped() const { return oversized_.load(std::memory_order_relaxed); }
  // False once the batched receive or send call failed as missing.
  bool ReceiveBatched() const { return recv_batched_.load(std::memory_order_relaxed); }
  bool SendBatched() const { return send_batched_.load(std::memory_order_relaxed); }

 private:
  friend class TReceivePool;

  int BufferBytes(int option) const;
  void ReceiveLoop();
  // Takes what waits on the socket, at most `max_batches` batches, after
  // clearing a pending socket error; runs on the receiving thread.
  void TakeReadable(uint8_t* storage, bool error_pending, unsigned max_batches);
  // Takes what is waiting on the socket; false when nothing was there.
  bool ReceiveBatch(int fd, uint8_t* storage);
  bool ReceiveOne(int fd, uint8_t* storage);
  void Deliver(const uint8_t* data, size_t length, const sockaddr_in& peer, bool truncated);
  size_t SendEach(int fd, std::span<const PacketPtr> packets);

  const TSocketCalls calls_;
  TReceivePool* const pool_;
  uint64_t pool_key_ = 0;  // registration with the pool while open
  // Senders hold it shared while they use the socket; Close takes it
  // exclusively to release the socket, so no send hits a reused descriptor.
  // It guards the descriptor's life, not a field: socket_ is atomic, because
  // the receive side reads it without the lock.
  mutable TSharedMutex socket_mutex_;
  std::atomic<int> socket_{-1};
  int wake_fd_ = -1;                // eventfd that ends the readiness wait at Close
  int receive_buffer_request_ = 0;  // set by the owner before Open
  int send_buffer_request_ = 0;     // likewise
  THandler handler_;
  std::thread thread_;  // without a pool
  std::atomic<bool> open_{false};
  std::atomic<bool> stop_{false};
  std::atomic<bool> active_{false};
  std::atomic<bool> recv_batched_{true};
  std::atomic<bool> send_batched_{true};
  std::atomic<uint16_t> local_port_{0};
  std::atomic<uint64_t> delivered_{0};
  std::atomic<uint64_t> oversized_{0};
};

}  // namespace halvane
