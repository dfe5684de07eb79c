#include "support/child_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <set>
#include <string_view>
#include <thread>

namespace halvane::testing {

TChildProcess::~TChildProcess() {
  if (pid_ > 0 && Running()) {
    ::kill(pid_, SIGKILL);
    Wait(std::chrono::seconds(5));
  }
}

bool TChildProcess::Start(const std::string& program, const std::vector<std::string>& args,
                          const std::string& folder, const std::vector<std::string>& environment) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  // Built before the fork: the child may only make async-signal-safe calls.
  std::vector<char*> envp;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view name(*entry, std::strcspn(*entry, "="));
    bool replaced = false;
    for (const std::string& added : environment) {
      replaced =
          replaced || (added.size() > name.size() && added.compare(0, name.size(), name) == 0 &&
                       added[name.size()] == '=');
    }
    if (!replaced) envp.push_back(*entry);
  }
  for (const std::string& added : environment) envp.push_back(const_cast<char*>(added.c_str()));
  envp.push_back(nullptr);
  const std::string out = folder + "/stdout.txt";
  const std::string err = folder + "/stderr.txt";
  pid_ = ::fork();
  if (pid_ < 0) return false;
  if (pid_ == 0) {
    if (::chdir(folder.c_str()) != 0) ::_exit(126);
    int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(out_fd, 1);
    ::dup2(err_fd, 2);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  status_ = -1;
  return true;
}

void TChildProcess::Signal(int signal_number) {
  if (pid_ > 0) ::kill(pid_, signal_number);
}

int TChildProcess::Wait(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return status_;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    int status = 0;
    pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      pid_ = -1;
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -2;
      return status_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool TChildProcess::Running() {
  return pid_ > 0 && Wait(std::chrono::milliseconds(0)) == -1;
}

std::string ServerExecutable() {
  const char* dir = std::getenv("HALVANE_BIN_DIR");
  // Absolute, since the child runs in a folder of its own.
  return std::filesystem::absolute(std::string(dir ? dir : "app") + "/halvane-server").string();
}

namespace {

bool UdpPortFree(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return bound;
}

}  // namespace

uint16_t FreeUdpPort() {
  // Below the system's ephemeral range (32768 and up by default): a socket
  // that a test running beside this one binds to port 0 cannot take the
  // port between this probe and the bind that follows it. Never the same
  // port twice in one process, so two probes in a row cannot agree.
  static std::mutex mutex;
  static std::set<uint16_t> given;
  static std::mt19937 random(std::random_device{}());
  std::lock_guard lock(mutex);
  std::uniform_int_distribution<int> pick(20000, 32000);
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const auto port = static_cast<uint16_t>(pick(random));
    if (given.count(port) == 0 && UdpPortFree(port)) {
      given.insert(port);
      return port;
    }
  }
  return 0;
}

}  // namespace halvane::testing
