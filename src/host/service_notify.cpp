/*
 * Tells a service manager about the process over the Unix datagram socket named by NOTIFY_SOCKET.
 * TServiceNotifier builds that address once and sends state lines; TServiceMonitor counts servers,
 * players and listener turns through the server list, sends READY=1 once every listener has
 * turned, then runs a thread posting status changes and watchdog pings. TListenerWatch judges
 * health by whether each server's turn count moves within the watchdog interval.
 */
#include "host/service_notify.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "common/text.h"
#include "host/server_list.h"
#include "host/server_object.h"
#include "logging/log.h"

namespace halvane {

namespace {

constexpr const char* kCategory = "SERVICE";

// CLOCK_MONOTONIC in microseconds, as the manager wants it with RELOADING=1.
uint64_t MonotonicMicros() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  // Example: 5 s and 250000000 ns give 5250000 microseconds.
  return static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_nsec) / 1000u;
}

std::optional<std::chrono::microseconds> WatchdogFrom(const char* usec, const char* pid) {
  long long micros = 0;
  // A missing, unparsable, zero or negative WATCHDOG_USEC means no watchdog.
  if (usec == nullptr || !ParseInt(usec, micros) || micros <= 0) return std::nullopt;
  // When WATCHDOG_PID is set it must name this process; a watchdog set for another process is
  // ignored.
  if (pid != nullptr && *pid != '\0') {
    long long owner = 0;
    if (!ParseInt(pid, owner) || owner != static_cast<long long>(::getpid())) return std::nullopt;
  }
  return std::chrono::microseconds(micros);
}

}  // namespace

TServiceNotifier::TServiceNotifier(const TGetEnv& get_env) {
  const TGetEnv env = get_env ? get_env : [](const char* name) { return std::getenv(name); };
  const char* path = env("NOTIFY_SOCKET");
  if (path == nullptr || *path == '\0') return;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const size_t length = std::strlen(path);
  // Only an absolute path or an "@" name is accepted, and it must be shorter than sun_path so a
  // path's terminating zero still fits.
  if ((path[0] != '/' && path[0] != '@') || length >= sizeof address.sun_path) {
    LogFmt(lmtWarning, lmdImportant, kCategory,
           "NOTIFY_SOCKET \"%1\" is no socket address, the service manager is not told", {path});
    return;
  }
  std::memcpy(address.sun_path, path, length);
  // "@name" is a name in the abstract namespace: a leading zero byte, no end.
  if (path[0] == '@') address.sun_path[0] = '\0';
  // A path's length includes its terminating zero while an abstract name's does not, since there
  // the length ends the name: "/run/n" uses the offset plus 7 bytes.
  const size_t used = offsetof(sockaddr_un, sun_path) + length + (path[0] == '@' ? 0 : 1);
  address_.assign(reinterpret_cast<const char*>(&address), used);
  fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) {
    LogFmt(lmtWarning, lmdImportant, kCategory, "no socket for the service manager: %1",
           {std::strerror(errno)});
    return;
  }
  // The watchdog is read only once a socket exists, so watchdog_ stays unset whenever sending is
  // impossible.
  watchdog_ = WatchdogFrom(env("WATCHDOG_USEC"), env("WATCHDOG_PID"));
}

TServiceNotifier::~TServiceNotifier() {
  if (fd_ >= 0) ::close(fd_);
}

bool TServiceNotifier::Send(std::string_view state) const {
  if (fd_ < 0) return false;
  ssize_t sent;
  do {
    sent = ::sendto(fd_, state.data(), state.size(), MSG_NOSIGNAL,
                    reinterpret_cast<const sockaddr*>(address_.data()),
                    static_cast<socklen_t>(address_.size()));
  } while (sent < 0 && errno == EINTR);
  return sent == static_cast<ssize_t>(state.size());
}

std::string ServiceStatusText(size_t servers, size_t players) {
  // Example: (1, 3) gives "1 virtual server, 3 players online".
  return std::to_string(servers) + (servers == 1 ? " virtual server, " : " virtual servers, ") +
         std::to_string(players) + (players == 1 ? " player online" : " players online");
}

bool TListenerWatch::Healthy(const std::vector<TSample>& sample, TTime now) {
  std::map<std::string, TSeen> seen;
  bool healthy = true;
  for (const TSample& listener : sample) {
    // A server seen for the first time, or whose count moved, starts its unchanged span now.
    TSeen entry{listener.Turns, now};
    auto before = seen_.find(listener.Server);
    if (before != seen_.end() && before->second.Turns == listener.Turns) {
      entry.Changed = before->second.Changed;
    }
    // Any one listener stuck longer than the interval makes the whole sample unhealthy: with 20 s,
    // a count still 7 at 21 s after it last moved fails.
    if (now - entry.Changed > interval_) healthy = false;
    seen[listener.Server] = entry;
  }
  seen_ = std::move(seen);
  return healthy;
}

TServiceMonitor::TServiceMonitor(TServerList& servers, std::function<void()> each_turn,
                                 const TServiceNotifier::TGetEnv& get_env)
    : servers_(servers), each_turn_(std::move(each_turn)), notifier_(get_env) {
  if (auto watchdog = notifier_.Watchdog()) {
    const auto quarter = std::chrono::duration_cast<std::chrono::milliseconds>(*watchdog / 4);
    // The tick is a quarter of the watchdog interval, at least 10 ms and never above the tick's
    // initial value.
    tick_ = std::clamp(quarter, std::chrono::milliseconds(10), tick_);
  }
}

TServiceMonitor::~TServiceMonitor() {
  Stopping();
}

TServiceMonitor::TCensus TServiceMonitor::Take() {
  TCensus census;
  // The visit runs under the list's lock, so no server is stopped or released while it is counted.
  servers_.ForEachServer([&census](TServerObject& server) {
    ++census.Servers;
    census.Players += server.Voice().PlayerCount();
    census.Listeners.push_back({server.ConfigName(), server.Voice().ListenerTurns()});
    return true;
  });
  return census;
}

void TServiceMonitor::Ready(const std::function<bool()>& give_up) {
  if (!notifier_.Enabled()) return;
  // A listener turns for the first time once its channels are loaded; from
  // then on it answers what arrives on its port (what arrived before waits
  // in the socket). Systemd's start timeout ends a wait that never ends.
  TCensus census;
  for (;;) {
    if (each_turn_) each_turn_();
    census = Take();
    bool all_turned = true;
    for (const auto& listener : census.Listeners) all_turned = all_turned && listener.Turns > 0;
    if (all_turned) break;
    // give_up is asked after each census, so giving up sends no READY and starts no thread.
    if (give_up && give_up()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  notifier_.Send("READY=1\nSTATUS=" + ServiceStatusText(census.Servers, census.Players));
  Log(lmtAll, lmdInfo, kCategory, "service manager told: ready");
  TMutexLock lock(mutex_);
  if (!stop_ && !thread_.joinable()) thread_ = std::thread([this] { Run(); });
}

void TServiceMonitor::Reloading() {
  notifier_.Send("RELOADING=1\nMONOTONIC_USEC=" + std::to_string(MonotonicMicros()));
}

void TServiceMonitor::Reloaded() {
  notifier_.Send("READY=1");
}

void TServiceMonitor::Stopping() {
  {
    TMutexLock lock(mutex_);
    // A second call returns at once, so the destructor after an explicit Stopping sends nothing
    // more.
    if (stop_) return;
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  // Sent after the join, so no STATUS or WATCHDOG from Run can follow it.
  notifier_.Send("STOPPING=1");
}

void TServiceMonitor::Run() {
  const std::optional<std::chrono::microseconds> watchdog = notifier_.Watchdog();
  TListenerWatch watch(watchdog.value_or(std::chrono::microseconds(0)));
  // The manager wants a ping at least once per interval; twice leaves room
  // for a late tick.
  const auto ping_every = watchdog.value_or(std::chrono::microseconds(0)) / 2;
  auto last_ping = std::chrono::steady_clock::now();
  std::string last_status;
  bool was_healthy = true;
  for (;;) {
    {
      TMutexLock lock(mutex_);
      wake_.wait_for(mutex_, tick_, [this]() REQUIRES(mutex_) { return stop_; });
      if (stop_) return;
    }
    if (each_turn_) each_turn_();
    const TCensus census = Take();
    const auto now = std::chrono::steady_clock::now();
    const std::string status = ServiceStatusText(census.Servers, census.Players);
    if (status != last_status) {
      notifier_.Send("STATUS=" + status);
      last_status = status;
    }
    if (!watchdog) continue;
    const bool healthy = watch.Healthy(census.Listeners, now);
    if (healthy != was_healthy) {
      Log(healthy ? lmtAll : lmtError, lmdImportant, kCategory,
          healthy ? "every voice listener turns again, watchdog pings resume"
                  : "a voice listener has not turned within the watchdog interval, no more "
                    "watchdog pings");
      was_healthy = healthy;
    }
    // Pings come at least half an interval apart and stop while a listener is stuck; with a 20 s
    // watchdog they are at least 10 s apart.
    if (healthy && now - last_ping >= ping_every) {
      notifier_.Send("WATCHDOG=1");
      last_ping = now;
    }
  }
}

}  // namespace halvane
