#pragma once
// halvane-client as a child process for end-to-end tests: its output goes to
// files in a folder of the test, which the test reads while it runs.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace halvane::testing {

// $HALVANE_BIN_DIR/halvane-server and the client beside the tools.
std::string ServerExecutable();
std::string ClientExecutable();

struct TClientResult {
  int Status = -1;  // exit status; -1 when killed or not ended in time
  std::string Out;
  std::string Err;
};

class TClientProcess {
 public:
  // Starts halvane-client with `args`; output into `dir`/<tag>.out/.err.
  TClientProcess(const std::string& dir, const std::string& tag,
                 const std::vector<std::string>& args);
  ~TClientProcess();

  TClientProcess(const TClientProcess&) = delete;
  TClientProcess& operator=(const TClientProcess&) = delete;

  std::string Out() const;
  std::string Err() const;
  // Waits until stdout holds `text`; false after `timeout`.
  bool WaitForOutput(const std::string& text,
                     std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  void Signal(int signal);
  // Waits for the end (killing it after `timeout`) and answers everything.
  TClientResult Wait(std::chrono::milliseconds timeout = std::chrono::seconds(20));

 private:
  std::string out_path_;
  std::string err_path_;
  pid_t pid_ = -1;
  int status_ = -1;
};

// Runs halvane-client to its end.
TClientResult RunClient(const std::string& dir, const std::vector<std::string>& args);

}  // namespace halvane::testing
