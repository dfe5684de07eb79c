#include "transport/udp_endpoint.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <exception>
#include <optional>
#include <string_view>

#include "transport/ipv4_address.h"
#include "transport/receive_pool.h"

namespace halvane {

namespace {

constexpr size_t kSlot = TUdpEndpoint::kMaxDatagram + 1;
static_assert(TUdpEndpoint::kReceiveStorage == TUdpEndpoint::kReceiveBatch * kSlot);

sockaddr_in SocketAddress(uint32_t ip_network_order, uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = ip_network_order;
  return address;
}

// An empty text is every local address.
bool ParseAddress(std::string_view ip, uint16_t port, sockaddr_in& address) {
  std::optional<uint32_t> parsed =
      ip.empty() ? std::optional<uint32_t>(htonl(INADDR_ANY)) : ParseIPv4(ip);
  if (!parsed) return false;
  address = SocketAddress(*parsed, port);
  return true;
}

// Where a packet goes: the address its connection parsed once, or else
// PeerIP parsed now. False for a packet without a usable address.
bool Destination(const TPacket& packet, sockaddr_in& address) {
  if (packet.PeerIP.empty()) return false;
  std::optional<uint32_t> parsed = packet.PeerAddress();
  if (!parsed) parsed = ParseIPv4(packet.PeerIP);
  if (!parsed) return false;
  address = SocketAddress(*parsed, packet.PeerPort);
  return true;
}

// The answers that say a batched call is not there to be used, as opposed
// to a failure of one datagram.
bool CallMissing(int error) {
  return error == ENOSYS || error == EOPNOTSUPP || error == EINVAL;
}

int SystemRecvMmsg(int fd, mmsghdr* messages, unsigned count, int flags, timespec* timeout) {
  return ::recvmmsg(fd, messages, count, flags, timeout);
}

int SystemSendMmsg(int fd, mmsghdr* messages, unsigned count, int flags) {
  return ::sendmmsg(fd, messages, count, flags);
}

}  // namespace

TSocketCalls TSocketCalls::System() {
  return TSocketCalls{&SystemRecvMmsg, &SystemSendMmsg};
}

bool TUdpEndpoint::Open(const std::string& bind_ip, uint16_t port, THandler handler) {
  if (open_.load(std::memory_order_acquire)) return false;
  sockaddr_in address;
  if (!ParseAddress(bind_ip, port, address)) return false;

  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // A refusal leaves the default size, which still works.
  if (receive_buffer_request_ > 0) {
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer_request_,
                 sizeof receive_buffer_request_);
  }
  if (send_buffer_request_ > 0) {
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &send_buffer_request_, sizeof send_buffer_request_);
  }
  // No SO_REUSEADDR: a port in use must make Open fail.
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return false;
  }
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
    ::close(fd);
    return false;
  }
  int wake = -1;
  if (pool_ == nullptr) {
    wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
      ::close(fd);
      return false;
    }
  }

  socket_.store(fd, std::memory_order_release);
  wake_fd_ = wake;
  handler_ = std::move(handler);
  local_port_.store(ntohs(bound.sin_port), std::memory_order_release);
  stop_.store(false, std::memory_order_release);
  active_.store(true, std::memory_order_release);
  bool receiving = false;
  if (pool_ != nullptr) {
    pool_key_ = pool_->Attach(this, fd);
    receiving = pool_key_ != 0;
  } else {
    try {
      thread_ = std::thread([this] { ReceiveLoop(); });
      receiving = true;
    } catch (const std::exception&) {
      // No thread (the system's thread limit, or no memory): the endpoint
      // stays closed and Open answers false, as for any other refusal.
    }
  }
  if (!receiving) {
    active_.store(false, std::memory_order_release);
    socket_.store(-1, std::memory_order_release);
    local_port_.store(0, std::memory_order_release);
    ::close(fd);
    if (wake >= 0) ::close(wake);
    wake_fd_ = -1;
    handler_ = nullptr;
    return false;
  }
  open_.store(true, std::memory_order_release);
  return true;
}

void TUdpEndpoint::RequestClose() {
  if (!open_.load(std::memory_order_acquire) || stop_.exchange(true, std::memory_order_acq_rel))
    return;
  active_.store(false, std::memory_order_release);
  if (wake_fd_ >= 0) {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t written = ::write(wake_fd_, &one, sizeof one);
  }
}

void TUdpEndpoint::Close() {
  if (!open_.load(std::memory_order_acquire)) return;
  RequestClose();
  if (pool_ != nullptr) {
    pool_->Detach(pool_key_, socket_.load(std::memory_order_acquire));
    pool_key_ = 0;
  } else {
    thread_.join();
  }
  {
    TWriterLock lock(socket_mutex_);
    int fd = socket_.exchange(-1, std::memory_order_acq_rel);
    if (fd >= 0) ::close(fd);
  }
  if (wake_fd_ >= 0) ::close(wake_fd_);
  wake_fd_ = -1;
  local_port_.store(0, std::memory_order_release);
  handler_ = nullptr;
  open_.store(false, std::memory_order_release);
}

int TUdpEndpoint::BufferBytes(int option) const {
  TReaderLock lock(socket_mutex_);
  const int fd = socket_.load(std::memory_order_acquire);
  int bytes = 0;
  socklen_t length = sizeof bytes;
  if (fd < 0 || ::getsockopt(fd, SOL_SOCKET, option, &bytes, &length) != 0) return 0;
  return bytes;
}

int TUdpEndpoint::ReceiveBufferBytes() const {
  return BufferBytes(SO_RCVBUF);
}

int TUdpEndpoint::SendBufferBytes() const {
  return BufferBytes(SO_SNDBUF);
}

bool TUdpEndpoint::ReceiveBufferCapped() const {
  const int64_t got = ReceiveBufferBytes();
  return receive_buffer_request_ > 0 && got > 0 && got < 2 * int64_t{receive_buffer_request_};
}

bool TUdpEndpoint::SendBufferCapped() const {
  const int64_t got = SendBufferBytes();
  return send_buffer_request_ > 0 && got > 0 && got < 2 * int64_t{send_buffer_request_};
}

bool TUdpEndpoint::SendTo(std::span<const uint8_t> data, const std::string& ip, uint16_t port) {
  sockaddr_in address;
  if (ip.empty() || !ParseAddress(ip, port, address)) return false;
  TReaderLock lock(socket_mutex_);
  int fd = socket_.load(std::memory_order_acquire);
  if (fd < 0 || !Active()) return false;
  ssize_t sent = ::sendto(fd, data.data(), data.size(), MSG_NOSIGNAL,
                          reinterpret_cast<const sockaddr*>(&address), sizeof address);
  return sent >= 0 && static_cast<size_t>(sent) == data.size();
}

size_t TUdpEndpoint::SendEach(int fd, std::span<const PacketPtr> packets) {
  size_t sent = 0;
  for (const PacketPtr& packet : packets) {
    sockaddr_in address;
    if (!packet || !Destination(*packet, address)) continue;
    ssize_t n = ::sendto(fd, packet->Data(), packet->Size(), MSG_NOSIGNAL,
                         reinterpret_cast<const sockaddr*>(&address), sizeof address);
    if (n >= 0 && static_cast<size_t>(n) == packet->Size()) ++sent;
  }
  return sent;
}

size_t TUdpEndpoint::SendPackets(std::span<const PacketPtr> packets) {
  TReaderLock lock(socket_mutex_);
  int fd = socket_.load(std::memory_order_acquire);
  if (fd < 0 || !Active()) return 0;
  size_t sent = 0;
  while (!packets.empty()) {
    if (!send_batched_.load(std::memory_order_relaxed)) return sent + SendEach(fd, packets);
    // One chunk: the packets with a usable address, in order.
    mmsghdr messages[kSendBatch];
    iovec parts[kSendBatch];
    sockaddr_in addresses[kSendBatch];
    unsigned count = 0;
    size_t used = 0;
    for (; used < packets.size() && count < kSendBatch; ++used) {
      const PacketPtr& packet = packets[used];
      if (!packet || !Destination(*packet, addresses[count])) continue;
      parts[count] = iovec{const_cast<uint8_t*>(packet->Data()), packet->Size()};
      messages[count] = mmsghdr{};
      messages[count].msg_hdr.msg_name = &addresses[count];
      messages[count].msg_hdr.msg_namelen = sizeof(sockaddr_in);
      messages[count].msg_hdr.msg_iov = &parts[count];
      messages[count].msg_hdr.msg_iovlen = 1;
      ++count;
    }
    unsigned done = 0;
    while (done < count) {
      int n = calls_.SendMmsg(fd, messages + done, count - done, MSG_NOSIGNAL);
      if (n > 0) {
        done += static_cast<unsigned>(n);
        sent += static_cast<size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && CallMissing(errno) && done == 0 && sent == 0) {
        // Nothing of this batch went out: the call is not there. From now
        // on every datagram is its own call.
        send_batched_.store(false, std::memory_order_relaxed);
        return SendEach(fd, packets);
      } else {
        ++done;  // the system refused this datagram; the others still go
      }
    }
    packets = packets.subspan(used);
  }
  return sent;
}

void TUdpEndpoint::Deliver(const uint8_t* data, size_t length, const sockaddr_in& peer,
                           bool truncated) {
  if (truncated || length > kMaxDatagram) {
    oversized_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  char ip[INET_ADDRSTRLEN] = {};
  if (peer.sin_family != AF_INET ||
      ::inet_ntop(AF_INET, &peer.sin_addr, ip, sizeof ip) == nullptr) {
    return;
  }
  delivered_.fetch_add(1, std::memory_order_relaxed);
  try {
    handler_(std::span<const uint8_t>(data, length), ip, ntohs(peer.sin_port));
  } catch (...) {
    // The receive thread's outer edge: the handler logs its own failures,
    // and whatever else a datagram makes it throw must not end the thread
    // every later datagram arrives on.
  }
}

bool TUdpEndpoint::ReceiveOne(int fd, uint8_t* storage) {
  // MSG_TRUNC makes the call answer the real length, so a datagram longer
  // than the slot is told from one that fills it exactly.
  sockaddr_in peer{};
  socklen_t peer_length = sizeof peer;
  ssize_t length = ::recvfrom(fd, storage, kSlot, MSG_DONTWAIT | MSG_TRUNC,
                              reinterpret_cast<sockaddr*>(&peer), &peer_length);
  if (length < 0) return errno == ECONNREFUSED;  // an ICMP error took the place of data
  Deliver(storage, static_cast<size_t>(length), peer, false);
  return true;
}

bool TUdpEndpoint::ReceiveBatch(int fd, uint8_t* storage) {
  if (!recv_batched_.load(std::memory_order_relaxed)) return ReceiveOne(fd, storage);
  mmsghdr messages[kReceiveBatch];
  iovec parts[kReceiveBatch];
  sockaddr_in peers[kReceiveBatch];
  for (unsigned i = 0; i < kReceiveBatch; ++i) {
    parts[i] = iovec{storage + i * kSlot, kSlot};
    peers[i] = sockaddr_in{};
    messages[i] = mmsghdr{};
    messages[i].msg_hdr.msg_name = &peers[i];
    messages[i].msg_hdr.msg_namelen = sizeof(sockaddr_in);
    messages[i].msg_hdr.msg_iov = &parts[i];
    messages[i].msg_hdr.msg_iovlen = 1;
  }
  int n = calls_.RecvMmsg(fd, messages, kReceiveBatch, MSG_DONTWAIT, nullptr);
  if (n < 0) {
    if (CallMissing(errno)) {
      recv_batched_.store(false, std::memory_order_relaxed);
      return ReceiveOne(fd, storage);
    }
    return errno == ECONNREFUSED;
  }
  for (int i = 0; i < n; ++i) {
    // A slot holds one byte more than the limit: a longer datagram fills
    // it and comes back marked as cut.
    const bool cut = (messages[i].msg_hdr.msg_flags & MSG_TRUNC) != 0;
    Deliver(storage + static_cast<size_t>(i) * kSlot, messages[i].msg_len, peers[i], cut);
  }
  // A full batch: more may be waiting.
  return n == static_cast<int>(kReceiveBatch);
}

void TUdpEndpoint::TakeReadable(uint8_t* storage, bool error_pending, unsigned max_batches) {
  const int fd = socket_.load(std::memory_order_acquire);
  if (error_pending) {
    // Take the pending socket error, or readiness would report it for ever.
    int error = 0;
    socklen_t error_length = sizeof error;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &error_length);
  }
  for (unsigned i = 0; i < max_batches && !stop_.load(std::memory_order_acquire); ++i) {
    if (!ReceiveBatch(fd, storage)) break;
  }
}

void TUdpEndpoint::ReceiveLoop() {
  const int fd = socket_.load(std::memory_order_acquire);
  // Allocated at the first datagram: an endpoint that never receives never
  // touches these pages.
  std::unique_ptr<uint8_t[]> storage;
  pollfd fds[2] = {{fd, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
  while (!stop_.load(std::memory_order_acquire)) {
    fds[0].revents = fds[1].revents = 0;
    int ready = ::poll(fds, 2, -1);
    if (ready <= 0 || stop_.load(std::memory_order_acquire)) continue;
    if ((fds[0].revents & (POLLIN | POLLERR)) == 0) continue;
    if (!storage) storage.reset(new uint8_t[kReceiveStorage]);
    // Everything that waits: this thread serves no other socket.
    TakeReadable(storage.get(), (fds[0].revents & POLLERR) != 0, UINT_MAX);
  }
}

}  // namespace halvane
