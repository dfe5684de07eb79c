/*
 * Wraps one IPv4 datagram socket on a loopback port chosen by the system. The constructor binds,
 * reads the chosen port back and sets the receive timeout. Tests pass Port to the code under test
 * as a peer address, use SendTo to feed it datagrams, and use Receive to collect its replies
 * together with the port they came from. The object owns the descriptor and closes it when
 * destroyed, so copying is disabled.
 */
#pragma once
// A plain blocking UDP socket on 127.0.0.1 for the endpoint tests, with a
// receive timeout so that a missing datagram fails the test instead of
// hanging it.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace halvane::testing {

class TestSocket {
 public:
  struct Datagram {
    std::vector<uint8_t> bytes;
    uint16_t source_port;
  };

  TestSocket() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // sin_port stays 0, so bind picks a free port.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // After binding to port 0, getsockname is the only way to learn the port that was assigned.
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Five seconds and zero microseconds.
    timeval timeout{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  }
  ~TestSocket() { ::close(fd_); }
  TestSocket(const TestSocket&) = delete;
  TestSocket& operator=(const TestSocket&) = delete;

  uint16_t Port() const { return port_; }

  bool SendTo(uint16_t port, const std::vector<uint8_t>& bytes) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    // A partial send counts as a failure: the result must equal the whole payload size.
    return ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&address),
                    sizeof address) == static_cast<ssize_t>(bytes.size());
  }

  std::optional<Datagram> Receive() {
    // 70000 bytes is more than the largest UDP payload, so no datagram is cut short.
    std::vector<uint8_t> buffer(70000);
    sockaddr_in from{};
    socklen_t length = sizeof from;
    ssize_t n = ::recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from),
                           &length);
    // A receive timeout after five seconds also ends up here, as well as any other error.
    if (n < 0) return std::nullopt;
    buffer.resize(static_cast<size_t>(n));
    // The port is converted from network byte order so that tests can compare it with a host-order
    // port.
    return Datagram{std::move(buffer), ntohs(from.sin_port)};
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

}  // namespace halvane::testing
