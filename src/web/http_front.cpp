#include "web/http_front.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <vector>

#include "logging/log.h"

namespace halvane {

namespace {

constexpr const char* kCategory = "WEBINTERFACE";
using TClockPoint = std::chrono::steady_clock::time_point;
using std::chrono::milliseconds;

// How often a wait looks whether the server is stopping.
constexpr milliseconds kStopCheck{100};
// Disjoint byte ranges sent as parts of one answer, at most.
constexpr size_t kMaxRanges = 8;

std::string OpenSslError() {
  const unsigned long code = ERR_get_error();
  if (code == 0) return "unknown TLS error";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  ERR_clear_error();
  return text;
}

std::string AddressText(const sockaddr_storage& address, int* port) {
  char text[INET6_ADDRSTRLEN] = "";
  if (address.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(address);
    inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
    if (port) *port = ntohs(in.sin_port);
  } else if (address.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address);
    inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text);
    if (port) *port = ntohs(in6.sin6_port);
  }
  return text;
}

std::string PeerAddress(int fd, int* port = nullptr) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return {};
  return AddressText(address, port);
}

std::string LocalAddress(int fd, int* port) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return {};
  return AddressText(address, port);
}

// One connection as cpp-httplib reads and writes it: a non-blocking socket,
// with TLS over it when `ssl` is set, every wait bounded by the stall time,
// the request's deadline and the server's stop.
class TConnectionStream final : public httplib::Stream {
 public:
  TConnectionStream(int fd, SSL* ssl, const THttpFront::TLimits& limits, const TClock& clock,
                    std::function<bool()> stopping)
      : fd_(fd), ssl_(ssl), limits_(limits), clock_(clock), stopping_(std::move(stopping)) {}

  // The next request's first byte has arrived (or a handshake begins): it
  // must be complete within the deadline.
  void BeginRequest() {
    reading_request_ = true;
    deadline_us_ =
        clock_.NowMicros() +
        std::chrono::duration_cast<std::chrono::microseconds>(limits_.RequestDeadline).count();
  }
  // Waits up to `idle` for the next request; false when none comes.
  bool WaitForRequest(milliseconds idle) {
    if (Buffered()) return true;
    return WaitFor(POLLIN, idle);
  }
  bool Handshake() {
    for (;;) {
      ERR_clear_error();
      const int result = SSL_accept(ssl_);
      if (result == 1) return true;
      if (!WaitAfter(SSL_get_error(ssl_, result))) return false;
    }
  }
  bool CloseAfterAnswer() const { return close_after_answer_; }
  void MarkCloseAfterAnswer() { close_after_answer_ = true; }

  bool is_readable() const override { return Buffered() || WaitFor(POLLIN, limits_.Stall); }
  bool is_writable() const override { return WaitFor(POLLOUT, limits_.Stall); }

  ssize_t read(char* ptr, size_t size) override {
    if (size == 0) return 0;
    if (buffer_begin_ == buffer_end_) {
      const ssize_t got = Receive(buffer_, sizeof buffer_);
      if (got <= 0) return got;
      buffer_begin_ = 0;
      buffer_end_ = static_cast<size_t>(got);
    }
    const size_t n = std::min(size, buffer_end_ - buffer_begin_);
    std::memcpy(ptr, buffer_ + buffer_begin_, n);
    buffer_begin_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    reading_request_ = false;  // the answer has begun
    for (;;) {
      if (ssl_) {
        ERR_clear_error();
        const int n = SSL_write(ssl_, ptr, static_cast<int>(std::min<size_t>(size, 1 << 30)));
        if (n > 0) return n;
        if (!WaitAfter(SSL_get_error(ssl_, n))) return -1;
        continue;
      }
      const ssize_t n = ::send(fd_, ptr, size, MSG_NOSIGNAL);
      if (n >= 0) return n;
      if (errno == EINTR) continue;
      if ((errno != EAGAIN && errno != EWOULDBLOCK) || !WaitFor(POLLOUT, limits_.Stall)) return -1;
    }
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = PeerAddress(fd_, &port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    ip = LocalAddress(fd_, &port);
  }
  socket_t socket() const override { return fd_; }

 private:
  bool Buffered() const {
    return buffer_begin_ != buffer_end_ || (ssl_ != nullptr && SSL_pending(ssl_) > 0);
  }

  // How long the next read may wait: the stall time, and no later than the
  // request's deadline while a request is being read. The deadline is on the
  // server's clock; the wait itself (WaitFor) is the kernel's, in real time.
  milliseconds ReadBudget() const {
    milliseconds budget = limits_.Stall;
    if (reading_request_) {
      const milliseconds left((deadline_us_ - clock_.NowMicros()) / 1000);
      budget = std::min(budget, std::max(left, milliseconds(0)));
    }
    return budget;
  }

  ssize_t Receive(char* ptr, size_t size) {
    for (;;) {
      if (ssl_) {
        ERR_clear_error();
        const int n = SSL_read(ssl_, ptr, static_cast<int>(size));
        if (n > 0) return n;
        const int error = SSL_get_error(ssl_, n);
        if (error == SSL_ERROR_ZERO_RETURN) return 0;
        if (!WaitAfter(error)) return -1;
        continue;
      }
      const ssize_t n = ::recv(fd_, ptr, size, 0);
      if (n >= 0) return n;
      if (errno == EINTR) continue;
      if ((errno != EAGAIN && errno != EWOULDBLOCK) || !WaitFor(POLLIN, ReadBudget())) return -1;
    }
  }

  // After a TLS call that could not finish: waits for what it needs.
  bool WaitAfter(int ssl_error) {
    if (ssl_error == SSL_ERROR_WANT_READ) return WaitFor(POLLIN, ReadBudget());
    if (ssl_error == SSL_ERROR_WANT_WRITE) return WaitFor(POLLOUT, limits_.Stall);
    return false;
  }

  // Waits until the socket is ready for `events`, for at most `budget`, in
  // short slices so that a stopping server is noticed.
  bool WaitFor(short events, milliseconds budget) const {
    const TClockPoint end = std::chrono::steady_clock::now() + budget;
    for (;;) {
      const auto left =
          std::chrono::duration_cast<milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd entry{fd_, events, 0};
      const int ready = ::poll(&entry, 1, static_cast<int>(std::min(left, kStopCheck).count()));
      if (ready > 0) return (entry.revents & (events | POLLHUP | POLLERR)) != 0;
      if (ready < 0 && errno != EINTR) return false;
      if (stopping_()) return false;
    }
  }

  const int fd_;
  SSL* const ssl_;
  const THttpFront::TLimits& limits_;
  const TClock& clock_;
  const std::function<bool()> stopping_;
  bool reading_request_ = false;
  int64_t deadline_us_ = 0;  // on clock_
  bool close_after_answer_ = false;
  char buffer_[4096];
  size_t buffer_begin_ = 0;
  size_t buffer_end_ = 0;
};

// The connection this thread serves (one thread per connection), for the
// routing hook that has only the request.
thread_local TConnectionStream* t_connection = nullptr;

// Two Content-Length headers that differ: which one frames the body is
// anybody's guess, so the request is not served.
bool ConflictingLength(const httplib::Request& req) {
  const auto [begin, end] = req.headers.equal_range("Content-Length");
  for (auto it = begin; it != end; ++it) {
    if (it->second != begin->second) return true;
  }
  return false;
}

// Overlapping or touching ranges become one; more than kMaxRanges disjoint
// ones, or any open-ended one among several, make the answer the whole file
// instead. An answer is never longer than the file and a few part headers.
void BoundRanges(httplib::Request& req) {
  if (req.ranges.size() <= 1) return;
  std::vector<std::pair<ssize_t, ssize_t>> ranges(req.ranges.begin(), req.ranges.end());
  for (const auto& [first, last] : ranges) {
    if (first < 0 || last < 0 || last < first) {
      req.ranges.clear();
      return;
    }
  }
  std::sort(ranges.begin(), ranges.end());
  httplib::Ranges merged;
  for (const auto& range : ranges) {
    if (!merged.empty() && range.first <= merged.back().second + 1) {
      merged.back().second = std::max(merged.back().second, range.second);
    } else {
      merged.push_back(range);
    }
  }
  if (merged.size() > kMaxRanges) merged.clear();
  req.ranges = std::move(merged);
}

struct TSslFree {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};

}  // namespace

// ---------------------------------------------------------------------------

TTlsCertificate::~TTlsCertificate() = default;

std::unique_ptr<TTlsCertificate> TTlsCertificate::Load(std::string cert_file, std::string key_file,
                                                       std::string* why, const TClock& clock) {
  std::unique_ptr<TTlsCertificate> tls(
      new TTlsCertificate(std::move(cert_file), std::move(key_file), clock));
  if (!tls->ReloadCertificate(why)) return nullptr;
  return tls;
}

TTlsCertificate::TStamp TTlsCertificate::StampOf(const std::string& path) const {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return {};
  return {info.st_mtim.tv_sec, info.st_mtim.tv_nsec, static_cast<long long>(info.st_size)};
}

std::shared_ptr<SSL_CTX> TTlsCertificate::Read(std::string* why) const {
  for (const std::string* path : {&cert_file_, &key_file_}) {
    const int fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      if (why) *why = "cannot read " + *path + ": " + std::strerror(errno);
      return nullptr;
    }
    ::close(fd);
  }
  ERR_clear_error();
  std::shared_ptr<SSL_CTX> context(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
  if (!context) {
    if (why) *why = "no TLS context: " + OpenSslError();
    return nullptr;
  }
  SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION);
  SSL_CTX_set_options(context.get(), SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
  if (SSL_CTX_use_certificate_chain_file(context.get(), cert_file_.c_str()) != 1) {
    if (why) *why = "no certificate in " + cert_file_ + ": " + OpenSslError();
    return nullptr;
  }
  if (SSL_CTX_use_PrivateKey_file(context.get(), key_file_.c_str(), SSL_FILETYPE_PEM) != 1) {
    if (why) *why = "no private key in " + key_file_ + ": " + OpenSslError();
    return nullptr;
  }
  if (SSL_CTX_check_private_key(context.get()) != 1) {
    if (why) *why = "the key in " + key_file_ + " does not belong to the certificate";
    return nullptr;
  }
  return context;
}

bool TTlsCertificate::ReloadCertificate(std::string* why) {
  std::string reason;
  TMutexLock guard(lock_);
  last_check_us_ = clock_.NowMicros();
  cert_stamp_ = StampOf(cert_file_);
  key_stamp_ = StampOf(key_file_);
  std::shared_ptr<SSL_CTX> context = Read(&reason);
  if (!context) {
    if (why) *why = reason;
    return false;
  }
  context_ = std::move(context);
  return true;
}

std::shared_ptr<SSL_CTX> TTlsCertificate::Context() {
  {
    TMutexLock guard(lock_);
    const int64_t now = clock_.NowMicros();
    if (now - last_check_us_ < 1'000'000) return context_;
    last_check_us_ = now;
    if (StampOf(cert_file_) == cert_stamp_ && StampOf(key_file_) == key_stamp_) return context_;
  }
  std::string why;
  if (ReloadCertificate(&why)) {
    LogFmt(lmtAll, lmdImportant, kCategory, "certificate %1 read again", {cert_file_});
  } else {
    LogFmt(lmtWarning, lmdImportant, kCategory, "certificate kept, the new one is unusable: %1",
           {why});
  }
  TMutexLock guard(lock_);
  return context_;
}

// ---------------------------------------------------------------------------

THttpFront::THttpFront(TLimits limits, TTlsCertificate* tls, const TClock& clock)
    : limits_(limits), tls_(tls), clock_(clock), slots_(limits.Total, limits.PerAddress) {
  set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
    if (!ConflictingLength(req)) return HandlerResponse::Unhandled;
    // The body is not read: the connection cannot carry another request.
    if (t_connection) t_connection->MarkCloseAfterAnswer();
    res.status = 400;
    res.set_content("<HTML><BODY><B>400 Bad Request</B></BODY></HTML>", "text/html");
    res.set_header("Connection", "close");
    return HandlerResponse::Handled;
  });
}

void THttpFront::WidenBacklog(int backlog) {
  // listen() again on a listening socket only changes its queue's length.
  const socket_t sock = svr_sock_;
  if (sock != INVALID_SOCKET) ::listen(sock, backlog);
}

bool THttpFront::Stopping() const {
  return svr_sock_ == INVALID_SOCKET;
}

bool THttpFront::process_and_close_socket(socket_t sock) {
  const auto finish = [sock] {
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
  };
  const std::string address = PeerAddress(sock);
  TSlotRefusal refusal;
  TAddressSlot slot = slots_.Take(address, &refusal);
  if (!slot) {
    LogFmt(lmtWarning, lmdImportant, kCategory,
           "connection from %1 refused: %2 holds %3 of %4 connections (at most %5 per address)",
           {address, refusal.Holder, refusal.HolderSlots, slots_.Total(), slots_.PerAddress()});
    finish();
    return false;
  }
  const int flags = ::fcntl(sock, F_GETFL, 0);
  ::fcntl(sock, F_SETFL, flags | O_NONBLOCK);

  std::shared_ptr<SSL_CTX> context;  // kept for the connection's life
  std::unique_ptr<SSL, TSslFree> ssl;
  if (tls_) {
    context = tls_->Context();
    ssl.reset(context ? SSL_new(context.get()) : nullptr);
    if (!ssl || SSL_set_fd(ssl.get(), sock) != 1) {
      finish();
      return false;
    }
  }
  TConnectionStream stream(sock, ssl.get(), limits_, clock_, [this] { return Stopping(); });
  t_connection = &stream;
  bool ok = true;
  if (ssl) {
    // A plain request on this port ends here: it is no handshake.
    stream.BeginRequest();
    ok = stream.Handshake();
  }
  const milliseconds idle(keep_alive_timeout_sec_ * 1000);
  for (size_t left = keep_alive_max_count_; ok && left > 0 && !Stopping(); --left) {
    if (!stream.WaitForRequest(idle)) break;
    stream.BeginRequest();
    bool connection_closed = false;
    const bool close_connection = left == 1 || Stopping();
    ok = process_request(stream, close_connection, connection_closed, [&](httplib::Request& req) {
      if (ConflictingLength(req)) stream.MarkCloseAfterAnswer();
      BoundRanges(req);
    });
    if (connection_closed || stream.CloseAfterAnswer()) break;
  }
  t_connection = nullptr;
  if (ssl && ok) SSL_shutdown(ssl.get());  // one try: the socket does not wait
  ssl.reset();
  finish();
  return ok;
}

}  // namespace halvane
