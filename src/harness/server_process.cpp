/*
 * Test harness that runs the server executable as a child process in a folder of its own, with a
 * generated server.ini. The constructor fixes the folder and port. Start writes the configuration,
 * forks, and waits for the banner in server.out. Stop and the destructor end the child, and Log,
 * AdminPassword and Usage read what the server left behind. pid_ above zero marks a child not yet
 * reaped, and each path that reaps it sets -1.
 */
#include "harness/server_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace halvane {

namespace {

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace

TServerProcess::TServerProcess(TServerProcessOptions options) : options_(std::move(options)) {
  // The child changes into the folder before exec: a relative path would
  // then name something else.
  if (!options_.Executable.empty()) {
    std::error_code ec;
    auto absolute = std::filesystem::absolute(options_.Executable, ec);
    if (!ec) options_.Executable = absolute.string();
  }
  dir_ = options_.Dir;
  // Without a folder in the options, a fresh temporary one is made and owned, so the destructor
  // removes it. If mkdtemp fails, dir_ stays empty and Start refuses.
  if (dir_.empty()) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "halvane-server-XXXXXX").string();
    if (::mkdtemp(pattern.data())) {
      dir_ = pattern;
      own_dir_ = true;
    }
  }
  port_ = options_.Port;
}

TServerProcess::~TServerProcess() {
  // A child still known is given five seconds to stop.
  if (pid_ > 0) Stop(std::chrono::seconds(5));
  if (own_dir_) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

uint16_t TServerProcess::FreeUdpPort() {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  uint16_t port = 0;
  // Binding port 0 on loopback lets the kernel pick a free port, which getsockname reads back. 0
  // is answered on any failure.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

void TServerProcess::WriteConfig() {
  const std::string ini = dir_ + "/server.ini";
  // An existing server.ini is kept, so a caller can prepare its own configuration in the folder.
  if (std::filesystem::exists(ini)) return;
  std::ofstream out(ini, std::ios::trunc);
  // Switches off the query port, web administration, address lookup and announcements, and binds
  // the server to loopback.
  out << "[Main Config]\n"
      << "TCPQueryPort=0\n"
      << "HTTPServer Enabled=0\n"
      << "ExternalIPDectection=0\n"
      << "BoundToIp=127.0.0.1\n"
      << "MetricsPort=" << options_.MetricsPort << "\n"
      << "[WebPost]\n"
      << "PostURL=\n"
      << "[server_cfg Default]\n"
      << "ServerUDPPort=" << port_ << "\n"
      << "ServerMaxUsers=" << options_.MaxUsers << "\n";
}

bool TServerProcess::Start() {
  error_.clear();
  if (dir_.empty()) {
    error_ = "no folder for the server";
    return false;
  }
  if (pid_ > 0) {
    error_ = "already running";
    return false;
  }
  // A port of 0 is resolved once here and kept for later starts.
  if (port_ == 0) port_ = FreeUdpPort();
  WriteConfig();
  const std::string out_path = dir_ + "/server.out";
  // Removed so that a banner from an earlier run cannot end the wait below.
  std::filesystem::remove(out_path);
  pid_t child = ::fork();
  if (child < 0) {
    error_ = "fork failed";
    return false;
  }
  if (child == 0) {
    // Only async-signal-safe calls from here to exec.
    if (::chdir(dir_.c_str()) != 0) ::_exit(126);
    int fd = ::open("server.out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      ::close(fd);
    }
    ::execl(options_.Executable.c_str(), options_.Executable.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  pid_ = child;
  // The banner's last line comes after every virtual server has started.
  const auto deadline = std::chrono::steady_clock::now() + options_.StartTimeout;
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string banner = ReadWhole(out_path);
    // "log file" is on the banner's last line, so finding it means the banner is complete.
    if (banner.find("log file") != std::string::npos) {
      if (banner.find("on UDP port " + std::to_string(port_)) == std::string::npos) {
        error_ = "the server does not serve port " + std::to_string(port_) + ": " + banner;
        Stop();
        return false;
      }
      return true;
    }
    int status = 0;
    // A child that ended before finishing its banner is reaped here, and its output becomes the
    // error.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      error_ = "the server ended at start: " + ReadWhole(out_path);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  error_ = "the server did not start within the time allowed";
  Stop();
  return false;
}

int TServerProcess::Stop(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return -1;
  ::kill(pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  while (true) {
    pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) break;
    // Polling runs every 10 ms. On timeout, or when waitpid fails, SIGKILL ends the child and -1
    // is answered.
    if (done < 0 || std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool TServerProcess::Running() {
  if (pid_ <= 0) return false;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) == pid_) {
    pid_ = -1;
    return false;
  }
  return true;
}

std::string TServerProcess::Log() const {
  return ReadWhole(dir_ + "/server.log");
}

std::string TServerProcess::AdminPassword() const {
  const std::string log = Log();
  const std::string key = "LoginName: admin LoginPw: ";
  // rfind takes the last password line, which belongs to the latest start logged in the same file.
  const size_t at = log.rfind(key);
  if (at == std::string::npos) return "";
  const size_t start = at + key.size();
  const size_t end = log.find_first_of("\r\n", start);
  return log.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::optional<TProcessUsage> TServerProcess::Usage(pid_t pid) {
  const std::string stat = ReadWhole("/proc/" + std::to_string(pid) + "/stat");
  // The command name sits in parentheses and may itself hold spaces or ')'. So the split starts
  // after the last ')', and + 2 skips it and the following space.
  const size_t paren = stat.rfind(')');
  if (stat.empty() || paren == std::string::npos) return std::nullopt;
  // Fields after the command name: state is field 3; utime and stime are
  // fields 14 and 15, num_threads field 20.
  std::istringstream fields(stat.substr(paren + 2));
  std::string field;
  TProcessUsage usage;
  unsigned long long utime = 0, stime = 0;
  for (int index = 3; fields >> field; ++index) {
    if (index == 14) utime = std::strtoull(field.c_str(), nullptr, 10);
    if (index == 15) stime = std::strtoull(field.c_str(), nullptr, 10);
    if (index == 20) usage.Threads = std::atoi(field.c_str());
  }
  // Clock ticks become seconds: 250 ticks at 100 per second give 2.5.
  usage.CpuSeconds =
      static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  std::istringstream status(ReadWhole("/proc/" + std::to_string(pid) + "/status"));
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0)
      usage.PeakRssKb = std::strtoull(line.c_str() + 6, nullptr, 10);
    if (line.rfind("VmRSS:", 0) == 0) usage.RssKb = std::strtoull(line.c_str() + 6, nullptr, 10);
  }
  return usage;
}

}  // namespace halvane
