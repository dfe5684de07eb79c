#include "transport/udp_endpoint.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <vector>

namespace halvane {

namespace {

bool ParseAddress(const std::string& ip, uint16_t port, sockaddr_in& address) {
  address = sockaddr_in{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  if (ip.empty()) {
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    return true;
  }
  return inet_pton(AF_INET, ip.c_str(), &address.sin_addr) == 1;
}

}  // namespace

bool TUdpEndpoint::Open(const std::string& bind_ip, uint16_t port, THandler handler) {
  if (Active() || thread_.joinable()) return false;
  sockaddr_in address;
  if (!ParseAddress(bind_ip, port, address)) return false;

  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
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
  int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    ::close(fd);
    return false;
  }

  socket_.store(fd, std::memory_order_release);
  wake_fd_ = wake;
  handler_ = std::move(handler);
  local_port_.store(ntohs(bound.sin_port), std::memory_order_release);
  stop_.store(false, std::memory_order_release);
  active_.store(true, std::memory_order_release);
  try {
    thread_ = std::thread([this] { ReceiveLoop(); });
  } catch (...) {
    active_.store(false, std::memory_order_release);
    socket_.store(-1, std::memory_order_release);
    local_port_.store(0, std::memory_order_release);
    ::close(fd);
    ::close(wake);
    wake_fd_ = -1;
    handler_ = nullptr;
    return false;
  }
  return true;
}

void TUdpEndpoint::Close() {
  if (!thread_.joinable()) return;
  active_.store(false, std::memory_order_release);
  stop_.store(true, std::memory_order_release);
  uint64_t one = 1;
  [[maybe_unused]] ssize_t written = ::write(wake_fd_, &one, sizeof one);
  thread_.join();
  {
    std::unique_lock lock(socket_mutex_);
    int fd = socket_.exchange(-1, std::memory_order_acq_rel);
    if (fd >= 0) ::close(fd);
  }
  ::close(wake_fd_);
  wake_fd_ = -1;
  local_port_.store(0, std::memory_order_release);
  handler_ = nullptr;
}

bool TUdpEndpoint::SendTo(std::span<const uint8_t> data, const std::string& ip, uint16_t port) {
  sockaddr_in address;
  if (ip.empty() || !ParseAddress(ip, port, address)) return false;
  std::shared_lock lock(socket_mutex_);
  int fd = socket_.load(std::memory_order_acquire);
  if (fd < 0 || !Active()) return false;
  ssize_t sent = ::sendto(fd, data.data(), data.size(), MSG_NOSIGNAL,
                          reinterpret_cast<const sockaddr*>(&address), sizeof address);
  return sent >= 0 && static_cast<size_t>(sent) == data.size();
}

void TUdpEndpoint::ReceiveLoop() {
  // One byte more than the limit tells a datagram of exactly the limit from
  // a longer one; MSG_TRUNC makes the call answer the real length.
  std::vector<uint8_t> buffer(kMaxDatagram + 1);
  const int fd = socket_.load(std::memory_order_acquire);
  pollfd fds[2] = {{fd, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
  while (!stop_.load(std::memory_order_acquire)) {
    fds[0].revents = fds[1].revents = 0;
    int ready = ::poll(fds, 2, kReadinessWaitMs);
    if (ready <= 0 || stop_.load(std::memory_order_acquire)) continue;
    if ((fds[0].revents & POLLERR) != 0) {
      // Take the pending socket error, or poll would report it for ever.
      int error = 0;
      socklen_t error_length = sizeof error;
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &error_length);
    }
    if ((fds[0].revents & POLLIN) == 0) continue;
    sockaddr_in peer{};
    socklen_t peer_length = sizeof peer;
    ssize_t length = ::recvfrom(fd, buffer.data(), buffer.size(), MSG_DONTWAIT | MSG_TRUNC,
                                reinterpret_cast<sockaddr*>(&peer), &peer_length);
    if (length < 0) continue;  // EAGAIN, ICMP errors reported on the socket, ...
    if (static_cast<size_t>(length) > kMaxDatagram) {
      oversized_.fetch_add(1, std::memory_order_relaxed);
      continue;
    }
    char ip[INET_ADDRSTRLEN] = {};
    if (peer.sin_family != AF_INET ||
        ::inet_ntop(AF_INET, &peer.sin_addr, ip, sizeof ip) == nullptr) {
      continue;
    }
    delivered_.fetch_add(1, std::memory_order_relaxed);
    try {
      handler_(std::span<const uint8_t>(buffer.data(), static_cast<size_t>(length)), ip,
               ntohs(peer.sin_port));
    } catch (...) {
      // Peer input never ends the thread.
    }
  }
}

}  // namespace halvane
