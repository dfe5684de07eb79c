#pragma once
// Command line of halvane-load.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace halvane {

struct TLoadOptions {
  int Clients = 100;      // N
  int Speakers = 5;       // K
  double Rate = 50;       // F, frames per second per speaker
  double Seconds = 20;    // T
  int FrameBytes = 33;    // voice data per frame (a GSM frame), at least 20
  std::string ServerExe;  // start this halvane-server in a temporary folder
  uint16_t Port = 0;      // with ServerExe: 0 = a free port; else the server's port
  std::string Host = "127.0.0.1";
  int ServerPid = 0;  // an already running server, for /proc figures
  int LoginTimeoutMs = 5000;
  // Clients sharing one socket and its three threads (a TClientPool); 1 is
  // the arrangement of a TVoiceClient, a socket and three threads each.
  int PerSocket = 1;
  // Cores to pin the server (all its threads) and the tool to; -1 = none.
  int ServerCpu = -1;
  int ToolCpu = -1;
  // With ServerExe: accounts the server's database holds before it starts.
  int Accounts = 0;
  // Above 0: a second voice phase of T seconds in which an administrator
  // creates this many accounts per second; both phases are reported side
  // by side.
  double AccountRate = 0;
  // true: a second voice phase of T seconds in which the server's
  // monitoring endpoint is scraped once a second, reported side by side
  // with the first (the cost of being watched).
  bool Scrape = false;
  // 1: the K speakers of a tick send one after the other spread evenly over
  // the tick (speaker s at s/(K*F) into it), as independent talkers would;
  // 0: all K back to back at the start of the tick, the worst burst.
  int Spread = 0;
  // true: every thread of the tool runs under SCHED_BATCH, so that a client
  // thread woken by a datagram does not preempt the server inside its send
  // (on one machine the wake-up of the receiver happens in the sender's
  // system call); it runs when a core is free instead.
  bool BatchTool = false;
};

class ELoadArgs : public std::runtime_error {
 public:
  explicit ELoadArgs(const std::string& message) : std::runtime_error(message) {}
};

TLoadOptions ParseLoadArgs(const std::vector<std::string>& args);
std::string LoadUsage();

}  // namespace halvane
