#include "query/query_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace halvane::testing {

TQueryClient::~TQueryClient() {
  Close();
}

// std::exchange leaves -1 in the moved-from client, so its destructor's Close does not close the
// descriptor that now belongs to this one.
TQueryClient::TQueryClient(TQueryClient&& other) noexcept
    : socket_(std::exchange(other.socket_, -1)),
      buffer_(std::move(other.buffer_)),
      closed_(other.closed_) {}

// The self-check matters because Close would otherwise close and clear the very socket and buffer
// that are about to be taken over.
TQueryClient& TQueryClient::operator=(TQueryClient&& other) noexcept {
  if (this != &other) {
    Close();
    socket_ = std::exchange(other.socket_, -1);
    buffer_ = std::move(other.buffer_);
    closed_ = other.closed_;
  }
  return *this;
}

bool TQueryClient::Connect(uint16_t port, bool greeting, const char* from) {
  // Close first, so a reconnect drops the old socket, any buffered leftovers and a stale closed
  // flag.
  Close();
  socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket_ < 0) return false;
  if (from != nullptr) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    if (::inet_pton(AF_INET, from, &local.sin_addr) != 1 ||
        ::bind(socket_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      return false;
    }
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return false;
  // Without `greeting` the call succeeds as soon as connect returns. With it, a timeout or close
  // gives an empty line, which does not match the greeting, so the result is false.
  return !greeting || ReadLine() == "[HV]\r\n";
}

// Resetting closed_ is what lets a later Connect read again on the same object.
void TQueryClient::Close() {
  if (socket_ >= 0) ::close(socket_);
  socket_ = -1;
  buffer_.clear();
  closed_ = false;
}

bool TQueryClient::SendRaw(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a peer that has closed into an error return instead of SIGPIPE
    // killing the test process. A short write loops on the rest.
    const ssize_t n = ::send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// The time left is recomputed on each pass, so retries after EINTR never stretch past the caller's
// deadline.
bool TQueryClient::Fill(std::chrono::steady_clock::time_point deadline) {
  if (closed_ || socket_ < 0) return false;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd wait{socket_, POLLIN, 0};
    const int ready = ::poll(&wait, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char chunk[4096];
    const ssize_t n = ::recv(socket_, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    // A zero return (orderly close) and any other recv error are both taken as the server ending
    // the connection.
    if (n <= 0) {
      closed_ = true;
      return false;
    }
    buffer_.append(chunk, static_cast<size_t>(n));
    return true;
  }
}

// Bytes after the first LF stay in buffer_ for the next call. This is why pipelined replies can be
// read one line at a time.
std::string TQueryClient::ReadLine(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const size_t end = buffer_.find('\n');
    if (end != std::string::npos) {
      std::string line = buffer_.substr(0, end + 1);
      buffer_.erase(0, end + 1);
      return line;
    }
    if (!Fill(deadline)) return {};
  }
}

// With oks = 2, the reply "OK\r\nOK\r\n" counts down 2 to 1 on the first OK and 1 to 0 on the
// second. An empty line (timeout or close) also ends the loop, so a missing reply returns what was
// read so far and does not hang.
std::string TQueryClient::ReadReply(int oks) {
  std::string reply;
  for (;;) {
    const std::string line = ReadLine();
    reply += line;
    if (line.empty() || line == "error\r\n" || line.rfind("ERROR, ", 0) == 0) return reply;
    if (line == "OK\r\n" && --oks == 0) return reply;
  }
}

// Fill is drained until it fails. The result is true only if it failed because the stream ended,
// not because the deadline passed.
bool TQueryClient::WaitClosed(std::string* rest, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (Fill(deadline)) {
  }
  if (rest != nullptr) *rest = buffer_;
  buffer_.clear();
  return closed_;
}

// Bytes already buffered count as an answer. A close within the window is not silence either,
// because closed_ is then true.
bool TQueryClient::Silent(std::chrono::milliseconds quiet) {
  if (!buffer_.empty()) return false;
  return !Fill(std::chrono::steady_clock::now() + quiet) && !closed_;
}

}  // namespace halvane::testing
