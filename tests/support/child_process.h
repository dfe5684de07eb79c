#pragma once
// A child process started with fork/exec in a folder of its own, its
// standard output and error going to files in that folder.

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace halvane::testing {

class TChildProcess {
 public:
  TChildProcess() = default;
  ~TChildProcess();  // kills a child that is still running

  TChildProcess(const TChildProcess&) = delete;
  TChildProcess& operator=(const TChildProcess&) = delete;

  // Runs `program` with `args` in `folder`; stdout goes to folder/stdout.txt
  // and stderr to folder/stderr.txt. `environment` ("NAME=value") is added to
  // this process's environment, replacing variables of the same name.
  bool Start(const std::string& program, const std::vector<std::string>& args,
             const std::string& folder, const std::vector<std::string>& environment = {});
  void Signal(int signal_number);
  // The exit status, -2 for a death by signal, or -1 while it is running
  // after `timeout`.
  int Wait(std::chrono::milliseconds timeout);
  bool Running();

 private:
  pid_t pid_ = -1;
  int status_ = -1;
};

// The halvane-server executable of this build.
std::string ServerExecutable();

// A UDP port on 127.0.0.1 that was free a moment ago, outside the range the
// system hands out for port 0, and not given before in this process.
uint16_t FreeUdpPort();

}  // namespace halvane::testing
