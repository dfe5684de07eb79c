// The halvane-server executable under a service manager that the test plays:
// a datagram socket of its own as NOTIFY_SOCKET. Readiness waits for the
// voice listeners, the status line counts, SIGHUP reopens the log around
// RELOADING=1/READY=1, SIGTERM says STOPPING=1, and the watchdog pings stop
// while a listener is held (the HALVANE_TEST_HOLD_LISTENERS hook).
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>

#include "client/voice_client.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace halvane {
namespace {

using namespace std::chrono_literals;
using testing::ReadFile;
using testing::TChildProcess;
using testing::TempDir;
using testing::WriteFile;
using TTime = std::chrono::steady_clock::time_point;

TTime Now() {
  return std::chrono::steady_clock::now();
}

// The service manager's end: a datagram socket bound in the test's folder.
class TNotifySocket {
 public:
  struct TMessage {
    std::string Text;
    TTime At;
  };

  explicit TNotifySocket(std::string path) : path_(std::move(path)) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~TNotifySocket() { ::close(fd_); }

  bool Bound() const { return bound_; }
  const std::string& Path() const { return path_; }

  // The next datagram that arrives before `deadline`.
  std::optional<TMessage> Next(TTime deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Now());
    pollfd p{fd_, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) != 1) return {};
    char buffer[4096];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n < 0) return {};
    return TMessage{std::string(buffer, static_cast<size_t>(n)), Now()};
  }
  // Every datagram until `deadline`.
  std::vector<TMessage> Until(TTime deadline) {
    std::vector<TMessage> all;
    while (auto message = Next(deadline)) all.push_back(std::move(*message));
    return all;
  }
  // The first datagram with `part` in it within `timeout`; the ones before it
  // are appended to `before` when given.
  std::optional<TMessage> WaitFor(const std::string& part, std::chrono::milliseconds timeout,
                                  std::vector<TMessage>* before = nullptr) {
    const TTime deadline = Now() + timeout;
    while (auto message = Next(deadline)) {
      if (message->Text.find(part) != std::string::npos) return message;
      if (before) before->push_back(std::move(*message));
    }
    return {};
  }

 private:
  std::string path_;
  int fd_ = -1;
  bool bound_ = false;
};

bool Contains(const std::vector<TNotifySocket::TMessage>& messages, const std::string& part) {
  for (const auto& m : messages) {
    if (m.Text.find(part) != std::string::npos) return true;
  }
  return false;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Two voice servers on free ports, no query port, no web administration, no
// announcements: nothing but voice listens.
class ServiceProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(notify_.Bound());
    WriteFile(dir_.File("server.ini"),
              "[Main Config]\nTCPQueryPort=0\nHTTPServer Enabled=0\nExternalIPDectection=0\n"
              "BoundToIp=127.0.0.1\n[WebPost]\nPostURL=\n[Servers]\n0=server_cfg A\n"
              "1=server_cfg B\n[server_cfg A]\nServerUDPPort=" +
                  std::to_string(port_a_) +
                  "\n[server_cfg B]\nServerUDPPort=" + std::to_string(port_b_) + "\n");
  }

  bool Start(std::vector<std::string> environment = {}) {
    environment.push_back("NOTIFY_SOCKET=" + notify_.Path());
    environment.push_back("HALVANE_TEST_HOLD_LISTENERS=" + HoldFile());
    return server_.Start(testing::ServerExecutable(), {}, dir_.Path(), environment);
  }
  int Stop() {
    server_.Signal(SIGTERM);
    return server_.Wait(10s);
  }
  std::string HoldFile() const { return dir_.File("hold"); }
  void Hold(bool held) {
    if (held) {
      WriteFile(HoldFile(), "");
    } else {
      std::filesystem::remove(HoldFile());
    }
  }
  std::string Output() const {
    return ReadFile(dir_.File("stdout.txt")) + ReadFile(dir_.File("stderr.txt"));
  }

  TempDir dir_;
  TNotifySocket notify_{dir_.File("notify")};
  const uint16_t port_a_ = testing::FreeUdpPort();
  const uint16_t port_b_ = testing::FreeUdpPort();
  TChildProcess server_;
};

// A login on `port` that the server answers within `timeout`.
bool Answers(uint16_t port, std::chrono::milliseconds timeout = 2s) {
  TVoiceClient client;
  if (!client.Open("127.0.0.1", port)) return false;
  TClientLogin login;
  login.NickName = "probe";
  const auto answer = client.Login(login, timeout);
  const bool answered = answer.has_value();
  if (answered && answer->Result == 1) client.Logout();
  return answered;
}

TEST_F(ServiceProcess, ReadyOnlyOnceEveryVoiceListenerAnswers) {
  Hold(true);  // the listeners stop before their first turn
  ASSERT_TRUE(Start());
  std::vector<TNotifySocket::TMessage> before;
  EXPECT_FALSE(notify_.WaitFor("READY=1", 1500ms, &before)) << Output();
  EXPECT_TRUE(server_.Running());
  // The ports are bound but nobody answers on them yet.
  EXPECT_FALSE(Answers(port_a_, 300ms));

  Hold(false);
  const auto ready = notify_.WaitFor("READY=1", 10s, &before);
  ASSERT_TRUE(ready) << Output();
  // (The probe above is served now, so a player may be counted.)
  EXPECT_NE(ready->Text.find("STATUS=2 virtual servers, "), std::string::npos) << ready->Text;
  EXPECT_TRUE(Answers(port_a_, 500ms));
  EXPECT_TRUE(Answers(port_b_, 500ms));
  // Without WATCHDOG_USEC no ping, ever.
  std::vector<TNotifySocket::TMessage> after = notify_.Until(Now() + 1500ms);
  EXPECT_FALSE(Contains(before, "WATCHDOG=1"));
  EXPECT_FALSE(Contains(after, "WATCHDOG=1"));
  EXPECT_EQ(Stop(), 0);
}

// A listener that never comes round keeps the server from being ready, but
// not from stopping when asked.
TEST_F(ServiceProcess, StopWhileWaitingForReadiness) {
  Hold(true);
  ASSERT_TRUE(Start());
  std::vector<TNotifySocket::TMessage> before;
  EXPECT_FALSE(notify_.WaitFor("READY=1", 1000ms, &before));
  server_.Signal(SIGTERM);
  EXPECT_TRUE(notify_.WaitFor("STOPPING=1", 5s, &before)) << Output();
  EXPECT_EQ(server_.Wait(10s), 0);
  EXPECT_FALSE(Contains(before, "READY=1"));
}

TEST_F(ServiceProcess, StatusCountsPlayersAndStopIsAnnounced) {
  ASSERT_TRUE(Start());
  ASSERT_TRUE(notify_.WaitFor("READY=1", 10s)) << Output();

  TVoiceClient client;
  ASSERT_TRUE(client.Open("127.0.0.1", port_b_));
  TClientLogin login;
  login.NickName = "counted";
  const auto answer = client.Login(login);
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->Result, 1);
  ASSERT_TRUE(client.Join());
  // The status line follows within a few seconds.
  EXPECT_TRUE(notify_.WaitFor("STATUS=2 virtual servers, 1 player online", 5s)) << Output();
  ASSERT_TRUE(client.Logout());
  EXPECT_TRUE(notify_.WaitFor("STATUS=2 virtual servers, 0 players online", 5s)) << Output();

  server_.Signal(SIGTERM);
  EXPECT_TRUE(notify_.WaitFor("STOPPING=1", 5s));
  EXPECT_EQ(server_.Wait(10s), 0);
  // Nothing after the stop was announced.
  EXPECT_TRUE(notify_.Until(Now() + 200ms).empty());
}

// With a two-second watchdog the server pings about every second while its
// listeners turn; a held listener stops the pings within two intervals, and
// they resume within two intervals of its release.
TEST_F(ServiceProcess, WatchdogPingsOnlyWhileEveryListenerTurns) {
  constexpr auto kInterval = 2s;
  ASSERT_TRUE(Start({"WATCHDOG_USEC=2000000"}));
  ASSERT_TRUE(notify_.WaitFor("READY=1", 10s)) << Output();
  std::vector<TNotifySocket::TMessage> healthy = notify_.Until(Now() + 2 * kInterval);
  size_t pings = 0;
  for (const auto& m : healthy) pings += m.Text == "WATCHDOG=1";
  EXPECT_GE(pings, 3u) << "pings in two healthy intervals";

  Hold(true);
  const TTime held = Now();
  std::vector<TNotifySocket::TMessage> while_held = notify_.Until(held + 3 * kInterval);
  for (const auto& m : while_held) {
    if (m.Text == "WATCHDOG=1") {
      EXPECT_LT(m.At - held, 2 * kInterval) << "a ping while held";
    }
  }
  EXPECT_TRUE(server_.Running());

  Hold(false);
  const auto resumed = notify_.WaitFor("WATCHDOG=1", 2 * kInterval);
  EXPECT_TRUE(resumed) << Output();
  EXPECT_EQ(Stop(), 0);
  const std::string log = ReadFile(dir_.File("server.log"));
  EXPECT_EQ(Count(log, "no more watchdog pings"), 1u) << log;
  EXPECT_EQ(Count(log, "watchdog pings resume"), 1u) << log;
}

// A log rotation: server.log renamed away, then SIGHUP. The old file keeps
// what came before and ends there; the new one starts with the reopening
// and ends with the shutdown. Each line is in one of them, once.
TEST_F(ServiceProcess, SighupReopensTheRenamedLog) {
  ASSERT_TRUE(Start());
  ASSERT_TRUE(notify_.WaitFor("READY=1", 10s)) << Output();
  const std::string log = dir_.File("server.log");
  const std::string rotated = dir_.File("server.log.1");
  std::filesystem::rename(log, rotated);
  server_.Signal(SIGHUP);
  std::vector<TNotifySocket::TMessage> before;
  const auto reloading = notify_.WaitFor("RELOADING=1", 5s);
  ASSERT_TRUE(reloading);
  EXPECT_NE(reloading->Text.find("MONOTONIC_USEC="), std::string::npos);
  ASSERT_TRUE(notify_.WaitFor("READY=1", 5s));
  ASSERT_TRUE(std::filesystem::exists(log));
  EXPECT_TRUE(Answers(port_a_));
  EXPECT_EQ(Stop(), 0);

  const std::string old_text = ReadFile(rotated);
  const std::string new_text = ReadFile(log);
  const struct {
    const char* line;
    size_t in_old;
    size_t in_new;
  } cases[] = {
      {"log started at", 1, 0},
      {"Server startup finished", 1, 0},
      {"service manager told: ready", 1, 0},
      {"log file reopened (SIGHUP)", 0, 1},
      {"Server shutdown finished", 0, 1},
      {"log ended at", 0, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Count(old_text, c.line), c.in_old) << c.line << " in the old file:\n" << old_text;
    EXPECT_EQ(Count(new_text, c.line), c.in_new) << c.line << " in the new file:\n" << new_text;
  }
  // The new file begins with the reopening: nothing of it went to the old one.
  EXPECT_EQ(new_text.find("log file reopened"), new_text.find(",\t") + 2) << new_text;
}

}  // namespace
}  // namespace halvane
