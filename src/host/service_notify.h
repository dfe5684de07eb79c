#pragma once
// Tells a service manager (systemd's notification protocol) how the process
// stands: ready, reloading, stopping, a status line, and watchdog pings.
//
// TServiceNotifier owns the datagram socket to NOTIFY_SOCKET; without that
// variable it sends nothing at all. TListenerWatch judges from samples of the
// listeners' turn counters whether every one still turns (no I/O, time handed
// in). TServiceMonitor puts them together on a thread of its own: the status
// line as the servers and players change, and a watchdog ping only while
// every running listener has turned within the watchdog interval, so that a
// wedged listener stops the pings and the manager restarts the process.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "common/mutex.h"
#include "common/thread_annotations.h"

namespace halvane {

class TServerList;

// The socket to the service manager. Send may be called from any thread
// (each state is one datagram); the rest is fixed at construction.
class TServiceNotifier {
 public:
  using TGetEnv = std::function<const char*(const char*)>;

  // Reads NOTIFY_SOCKET ("/path" or "@abstract-name"), WATCHDOG_USEC and
  // WATCHDOG_PID through `get_env` (the process environment by default).
  // The watchdog is on only when WATCHDOG_USEC is a positive number and
  // WATCHDOG_PID, when set, is this process.
  explicit TServiceNotifier(const TGetEnv& get_env = nullptr);
  ~TServiceNotifier();

  TServiceNotifier(const TServiceNotifier&) = delete;
  TServiceNotifier& operator=(const TServiceNotifier&) = delete;

  bool Enabled() const { return fd_ >= 0; }
  // The interval within which the manager expects a ping, when it expects any.
  std::optional<std::chrono::microseconds> Watchdog() const { return watchdog_; }
  // One datagram of "NAME=value" lines; false when disabled or not sent.
  bool Send(std::string_view state) const;

 private:
  int fd_ = -1;
  std::string address_;  // the sockaddr_un as bytes, its used length
  std::optional<std::chrono::microseconds> watchdog_;
};

// "2 virtual servers, 5 players online".
std::string ServiceStatusText(size_t servers, size_t players);

// Whether every running listener has turned within the interval, judged from
// successive samples of their turn counters. A listener is known by its
// server's name; one seen for the first time counts as having turned then.
// One thread uses it.
class TListenerWatch {
 public:
  using TTime = std::chrono::steady_clock::time_point;
  struct TSample {
    std::string Server;
    uint64_t Turns = 0;
  };

  explicit TListenerWatch(std::chrono::steady_clock::duration interval) : interval_(interval) {}

  // Records `sample` (every running listener, nothing else) taken at `now`
  // and answers whether each of them was seen turning no longer than the
  // interval before it. Listeners no longer sampled are forgotten.
  bool Healthy(const std::vector<TSample>& sample, TTime now);

 private:
  struct TSeen {
    uint64_t Turns = 0;
    TTime Changed;
  };
  std::chrono::steady_clock::duration interval_;
  std::map<std::string, TSeen> seen_;
};

// Drives the notifier for a running host. Created by the front end after
// start-up, on the main thread, and ended before the shutdown; `servers` must
// outlive it. Without NOTIFY_SOCKET every call returns at once and no thread
// runs.
class TServiceMonitor {
 public:
  // `each_turn`, when set, runs on the monitor's thread before every sample
  // and while WaitUntilServing waits (the test hook that holds listeners).
  TServiceMonitor(TServerList& servers, std::function<void()> each_turn = {},
                  const TServiceNotifier::TGetEnv& get_env = nullptr);
  ~TServiceMonitor();  // Stopping(), when it has not run

  TServiceMonitor(const TServiceMonitor&) = delete;
  TServiceMonitor& operator=(const TServiceMonitor&) = delete;

  // Waits until the listener of every running virtual server has turned
  // once (it has loaded its channels and serves its port), then tells
  // READY=1 with the status line and starts the monitor's thread. The query
  // port and the web administration listen (or have logged why not) once
  // start-up has returned, before this is called. Gives up, telling
  // nothing, as soon as `give_up` answers true (a stop was asked for).
  void Ready(const std::function<bool()>& give_up = {}) EXCLUDES(mutex_);
  // Around a reload (SIGHUP): RELOADING=1 before, READY=1 after.
  void Reloading();
  void Reloaded();
  // STOPPING=1, and the thread ends: no ping or status follows.
  void Stopping() EXCLUDES(mutex_);

  bool Enabled() const { return notifier_.Enabled(); }

 private:
  struct TCensus {
    size_t Servers = 0;
    size_t Players = 0;
    std::vector<TListenerWatch::TSample> Listeners;
  };
  TCensus Take();
  void Run() EXCLUDES(mutex_);

  TServerList& servers_;
  std::function<void()> each_turn_;
  TServiceNotifier notifier_;
  // How often the thread samples; a quarter of the watchdog interval, at
  // most a second.
  std::chrono::milliseconds tick_{1000};
  TMutex mutex_;
  std::condition_variable_any wake_;
  bool stop_ GUARDED_BY(mutex_) = false;
  std::thread thread_;
};

}  // namespace halvane
