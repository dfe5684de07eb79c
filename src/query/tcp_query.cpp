#include "query/tcp_query.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <system_error>
#include <vector>

#include "logging/log.h"
#include "query/query_lines.h"

namespace halvane {

namespace {

constexpr const char* kCategory = "TCPQUERY";
constexpr std::string_view kGreeting = "[HV]\r\n";
constexpr int kBacklog = 16;

bool WriteAll(int socket, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::send(socket, text.data(), text.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::string AddressText(const sockaddr_in& peer) {
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
  return text;
}

std::string PeerText(const sockaddr_in& peer) {
  return AddressText(peer) + ":" + std::to_string(ntohs(peer.sin_port));
}

}  // namespace

TTCPQuery::TTCPQuery(const TServiceContext& context, TQueryOptions options)
    : options_(options),
      configured_port_(context.Settings.TCPQueryPort),
      bound_ip_(context.Settings.BoundToIp),
      slots_(options.MaxConnections, options.MaxConnectionsPerAddress),
      commands_(TQueryEnvironment{context.Servers, context.Database, context.Host,
                                  [this] { PauseAfterFailedLogin(); }, &logins_, options.Clock}) {
  if (!Listen(bound_ip_, configured_port_)) {
    Log(lmtError, lmdAll, kCategory, "TTCPQuery.Create: unable to initialize communication ");
    return;
  }
  accept_thread_ = std::thread([this] { AcceptLoop(); });
}

TTCPQuery::~TTCPQuery() {
  {
    TMutexLock guard(lock_);
    stop_ = true;
    // Blocking reads and writes return at once on a socket shut down.
    for (const auto& connection : connections_) ::shutdown(connection->Socket, SHUT_RDWR);
  }
  stopping_.notify_all();
  if (accept_thread_.joinable()) {
    Wake();
    accept_thread_.join();
  }
  std::list<std::unique_ptr<TConnection>> rest;
  {
    TMutexLock guard(lock_);
    rest.swap(connections_);
    ended_.clear();
  }
  for (const auto& connection : rest) {
    if (connection->Thread.joinable()) connection->Thread.join();
    ::close(connection->Socket);
  }
  if (listen_socket_ >= 0) ::close(listen_socket_);
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

bool TTCPQuery::Listen(const std::string& bound_ip, int64_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  if (port < 0 || port > 65535) {
    failure_ = "port out of range";
    return false;
  }
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (bound_ip.empty()) {
    address.sin_addr.s_addr = htonl(INADDR_ANY);
  } else if (::inet_pton(AF_INET, bound_ip.c_str(), &address.sin_addr) != 1) {
    failure_ = "\"" + bound_ip + "\" is no IPv4 address";
    return false;
  }
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    failure_ = std::strerror(errno);
    return false;
  }
  // A restart right after a stop finds the port in TIME_WAIT; that is no
  // reason to refuse it. A port another listener holds still fails.
  const int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, kBacklog) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
    failure_ = std::strerror(errno);
    ::close(fd);
    return false;
  }
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd_ < 0) {
    failure_ = std::strerror(errno);
    ::close(fd);
    return false;
  }
  listen_socket_ = fd;
  port_ = ntohs(bound.sin_port);
  return true;
}

std::string TTCPQuery::Describe() const {
  if (!Active()) {
    return "TCP query port " + std::to_string(configured_port_) +
           " not served: TTCPQuery.Create: unable to initialize communication (" + failure_ + ")";
  }
  std::string text = "TCP query port " + std::to_string(port_);
  if (!bound_ip_.empty()) text += " on " + bound_ip_;
  return text;
}

size_t TTCPQuery::OpenConnections() const {
  TMutexLock guard(lock_);
  return connections_.size() - ended_.size();
}

void TTCPQuery::Wake() {
  const uint64_t one = 1;
  // The counter of an eventfd cannot overflow from these few wake-ups.
  (void)!::write(wake_fd_, &one, sizeof one);
}

void TTCPQuery::AcceptLoop() {
  for (;;) {
    pollfd waits[2] = {{listen_socket_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    if (::poll(waits, 2, -1) < 0 && errno != EINTR) break;
    if (waits[1].revents != 0) {
      uint64_t count = 0;
      (void)!::read(wake_fd_, &count, sizeof count);
    }
    Reap();
    {
      TMutexLock guard(lock_);
      if (stop_) break;
    }
    if (waits[0].revents != 0 && !Accept()) {
      // Out of descriptors or memory: the connection waits in the backlog,
      // and the loop does not spin on it.
      pollfd wake{wake_fd_, POLLIN, 0};
      ::poll(&wake, 1, 100);
    }
  }
}

bool TTCPQuery::Accept() {
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  const int socket =
      ::accept4(listen_socket_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
  if (socket < 0) {
    return errno != EMFILE && errno != ENFILE && errno != ENOBUFS && errno != ENOMEM;
  }

  const std::string address = AddressText(peer);
  TSlotRefusal refusal;
  TAddressSlot slot = slots_.Take(address, &refusal);
  TMutexLock guard(lock_);
  if (stop_ || !slot) {
    const bool stopping = stop_;
    guard.Unlock();
    if (!stopping && refusal.PerAddress) {
      LogFmt(lmtWarning, lmdImportant, kCategory,
             "TTCPQuery.OnConnect: %1 holds %2 query connections, the most one address may; "
             "connection from %3 closed",
             {address, slots_.Held(address), PeerText(peer)});
    } else if (!stopping) {
      LogFmt(lmtWarning, lmdImportant, kCategory,
             "TTCPQuery.OnConnect: %1 query connections are open, %2 of them held by %3; "
             "connection from %4 closed",
             {slots_.Total(), refusal.HolderSlots, refusal.Holder, PeerText(peer)});
    }
    WriteAll(socket, kGreeting);
    ::close(socket);
    return true;
  }
  auto connection = std::make_unique<TConnection>();
  connection->Socket = socket;
  connection->PeerAddress = address;
  connection->Slot = std::move(slot);
  TConnection& served = *connection;
  std::string failure;
  try {
    connections_.push_back(std::move(connection));
    served.Thread = std::thread([this, &served] { Serve(served); });
  } catch (const std::exception& e) {
    // No thread: nobody will serve the connection, so it is closed.
    if (!connections_.empty() && connections_.back().get() == &served) connections_.pop_back();
    failure = e.what();
  }
  guard.Unlock();
  if (!failure.empty()) {
    LogCause(lmtError, lmdAll, kCategory, "TTCPQuery.OnConnect: unable to initialize object",
             failure);
    ::close(socket);
  }
  return true;
}

void TTCPQuery::Serve(TConnection& connection) {
  const int socket = connection.Socket;
  // The connection's view of the servers is taken before the greeting, so a
  // client that has read the greeting knows which servers it sees.
  TQueryConnectionData data;
  try {
    data = commands_.NewConnection(connection.PeerAddress);
  } catch (const std::exception& e) {
    LogCause(lmtError, lmdAll, kCategory, "TTCPQuery.OnConnect: unable to initialize object",
             e.what());
    return EndConnection(connection);
  }
  // The idle time runs from before the greeting: a peer that has seen the
  // greeting must find its connection's time already started.
  const TClock& clock = *options_.Clock;
  const int64_t idle_limit = options_.IdleWithoutLogin.count() * 1000;
  int64_t last_line = clock.NowMicros();
  if (!WriteAll(socket, kGreeting)) return EndConnection(connection);

  TQueryLineBuffer lines;
  std::string line;
  std::string reply;
  char chunk[4096];
  for (;;) {
    TQueryLineBuffer::TNext next;
    while ((next = lines.Next(line)) == TQueryLineBuffer::TNext::nLine) {
      last_line = clock.NowMicros();
      reply.clear();
      const bool keep = commands_.HandleLine(data, line, reply);
      if (!reply.empty() && !WriteAll(socket, reply)) return EndConnection(connection);
      if (!keep) return EndConnection(connection);
    }
    if (next == TQueryLineBuffer::TNext::nViolation) return EndConnection(connection);
    if (!data.LoggedIn) {
      // Without a login a connection only holds a slot: it may wait for its
      // next line so long and no longer.
      const int64_t left = idle_limit - (clock.NowMicros() - last_line);
      if (left <= 0) {
        LogFmt(lmtDebug, lmdInfo, kCategory,
               "TTCPQuery: connection from %1 closed, idle for %2 s without a login",
               {connection.PeerAddress, options_.IdleWithoutLogin.count() / 1000});
        return EndConnection(connection);
      }
      pollfd wait{socket, POLLIN, 0};
      const int64_t step = std::min<int64_t>(left / 1000 + 1, options_.IdleCheckStep.count());
      const int ready = ::poll(&wait, 1, static_cast<int>(step));
      if (ready < 0 && errno != EINTR) return EndConnection(connection);
      if (ready <= 0) continue;
    }
    const ssize_t n = ::recv(socket, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return EndConnection(connection);
    lines.Append(std::string_view(chunk, static_cast<size_t>(n)));
  }
}

void TTCPQuery::EndConnection(TConnection& connection) {
  // The peer sees the end now; the descriptor is closed when the thread has
  // been joined, so that it cannot be reused while anyone may still shut it
  // down.
  ::shutdown(connection.Socket, SHUT_RDWR);
  connection.Slot.Release();
  {
    TMutexLock guard(lock_);
    ended_.push_back(&connection);
  }
  const uint64_t one = 1;
  if (::write(wake_fd_, &one, sizeof one) != sizeof one) {
    // Not reaped until the next connection or the end of the service.
    Log(lmtError, lmdAll, kCategory, "TTCPQuery.OnDisconnect: unable to deinitialize object");
  }
}

void TTCPQuery::Reap() {
  std::list<std::unique_ptr<TConnection>> ended;
  {
    TMutexLock guard(lock_);
    for (auto it = connections_.begin(); it != connections_.end();) {
      auto current = it++;
      if (std::find(ended_.begin(), ended_.end(), current->get()) != ended_.end()) {
        ended.splice(ended.end(), connections_, current);
      }
    }
    ended_.clear();
  }
  for (const auto& connection : ended) {
    connection->Thread.join();
    ::close(connection->Socket);
  }
}

void TTCPQuery::PauseAfterFailedLogin() {
  const TClock& clock = *options_.Clock;
  const int64_t until = clock.NowMicros() + options_.FailedLoginDelay.count() * 1000;
  TMutexLock guard(lock_);
  while (!stop_) {
    const int64_t left = until - clock.NowMicros();
    if (left <= 0) break;
    // Short steps, so that a clock that is moved by hand is noticed.
    stopping_.wait_for(lock_, std::chrono::microseconds(std::min<int64_t>(left, 10'000)));
  }
}

}  // namespace halvane
