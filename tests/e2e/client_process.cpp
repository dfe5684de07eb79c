/*
 * Starts halvane-client as a forked child with stdin from /dev/null and stdout and stderr sent to
 * files in a test folder, so a test can read them while the child runs. WaitForOutput rereads the
 * stdout file every 5 ms. Wait polls waitpid without blocking and kills the child at its deadline.
 * The destructor kills and reaps any child still running. Once reaped, pid_ is -1, after which
 * Signal, Wait and the destructor leave the process alone.
 */
#include "client_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "support/temp_dir.h"

namespace halvane::testing {

namespace {

std::string BinDir() {
  const char* dir = std::getenv("HALVANE_BIN_DIR");
  // Without HALVANE_BIN_DIR the binaries are looked up in the current directory.
  return dir ? dir : ".";
}

}  // namespace

std::string ServerExecutable() {
  return BinDir() + "/halvane-server";
}

std::string ClientExecutable() {
  return BinDir() + "/../tools/halvane-client";
}

TClientProcess::TClientProcess(const std::string& dir, const std::string& tag,
                               const std::vector<std::string>& args) {
  out_path_ = dir + "/" + tag + ".out";
  err_path_ = dir + "/" + tag + ".err";
  const std::string exe = ClientExecutable();
  std::vector<std::string> all{exe};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers point into `all`, so `all` must stay alive until execv; after fork the child
  // has its own copy of them.
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ == 0) {
    int out = ::open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = ::open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int none = ::open("/dev/null", O_RDONLY);
    // Exit status 126 marks a file that could not be opened, kept apart from 127, which marks a
    // failed execv.
    if (out < 0 || err < 0 || none < 0) ::_exit(126);
    ::dup2(none, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::execv(exe.c_str(), argv.data());
    ::_exit(127);
  }
}

TClientProcess::~TClientProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

std::string TClientProcess::Out() const {
  return ReadFile(out_path_);
}

std::string TClientProcess::Err() const {
  return ReadFile(err_path_);
}

bool TClientProcess::WaitForOutput(const std::string& text,
                                   std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (Out().find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void TClientProcess::Signal(int signal) {
  if (pid_ > 0) ::kill(pid_, signal);
}

TClientResult TClientProcess::Wait(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (pid_ > 0) {
    int status = 0;
    pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      // A child ended by a signal reports -1, the same as one killed at the deadline.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      pid_ = -1;
      break;
    }
    // If waitpid fails or time is up, the child is killed and reaped with a blocking wait, so no
    // zombie is left.
    if (done < 0 || std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
      status_ = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return {status_, Out(), Err()};
}

TClientResult RunClient(const std::string& dir, const std::vector<std::string>& args) {
  // The counter gives every run its own file names in a shared folder: run0, run1, and so on.
  static std::atomic<int> serial{0};
  TClientProcess process(dir, "run" + std::to_string(serial++), args);
  return process.Wait();
}

}  // namespace halvane::testing
