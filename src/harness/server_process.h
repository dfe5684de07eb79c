#pragma once
// TServerProcess: the real halvane-server executable as a child process in a
// folder of its own, on a chosen or free UDP port of 127.0.0.1, for
// end-to-end tests and the load tool.
//
// The first Start writes a server.ini that turns off everything but voice
// (no TCP query, no web administration, no announcing) and configures the
// default virtual server's port and player limit. It names no "Servers"
// entry, so that the server takes the first-start path and creates the
// default server and the administrator account (AdminPassword reads it from
// server.log); the server then writes the entry itself. Later Starts in the
// same folder reuse the files as they are, as a restarted server would.
//
// Thread safety: one owner thread. Usage() may be called while the process
// runs.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace halvane {

struct TServerProcessOptions {
  std::string Executable;  // path of halvane-server
  uint16_t Port = 0;       // 0: a free port
  int MaxUsers = 12;
  int MetricsPort = 0;  // above 0: the monitoring endpoint on that port of 127.0.0.1
  std::string Dir;      // empty: a new temporary folder, removed by the destructor
  std::chrono::milliseconds StartTimeout{10000};
};

// Resource use of a process, from /proc.
struct TProcessUsage {
  double CpuSeconds = 0;   // user + system
  uint64_t PeakRssKb = 0;  // VmHWM
  uint64_t RssKb = 0;      // VmRSS
  int Threads = 0;
};

class TServerProcess {
 public:
  explicit TServerProcess(TServerProcessOptions options);
  ~TServerProcess();

  TServerProcess(const TServerProcess&) = delete;
  TServerProcess& operator=(const TServerProcess&) = delete;

  // Starts the executable in the folder and waits until its banner shows
  // that it serves. false (with Error() set) when it does not.
  bool Start();
  // SIGTERM and wait; the exit status (-1 when it was not running or did not
  // end within `timeout`, in which case it is killed).
  int Stop(std::chrono::milliseconds timeout = std::chrono::seconds(15));
  bool Running();

  pid_t Pid() const { return pid_; }
  uint16_t Port() const { return port_; }
  const std::string& Dir() const { return dir_; }
  const std::string& Error() const { return error_; }
  // The generated administrator password from server.log; empty if none.
  std::string AdminPassword() const;
  std::string Log() const;

  // A UDP port of 127.0.0.1 that was free a moment ago.
  static uint16_t FreeUdpPort();
  static std::optional<TProcessUsage> Usage(pid_t pid);

 private:
  void WriteConfig();

  TServerProcessOptions options_;
  std::string dir_;
  bool own_dir_ = false;
  uint16_t port_ = 0;
  pid_t pid_ = -1;
  std::string error_;
};

}  // namespace halvane
