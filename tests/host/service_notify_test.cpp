// The notification socket, the status line and the judgement of the
// listeners' turn counters, without a server.
#include "host/service_notify.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <map>

#include "support/temp_dir.h"

namespace halvane {
namespace {

using namespace std::chrono_literals;

// A datagram socket bound at `name` ("/path" or "@abstract"), as a service
// manager listens.
class TManagerSocket {
 public:
  explicit TManagerSocket(const std::string& name) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.data(), name.size());
    if (name[0] == '@') address.sun_path[0] = '\0';
    const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() +
                                                    (name[0] == '@' ? 0 : 1));
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0;
  }
  ~TManagerSocket() { ::close(fd_); }
  bool Bound() const { return bound_; }
  std::string Next() {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 2000) != 1) return "<nothing>";
    char buffer[512];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    return n < 0 ? "<error>" : std::string(buffer, static_cast<size_t>(n));
  }

 private:
  int fd_ = -1;
  bool bound_ = false;
};

TServiceNotifier::TGetEnv Environment(std::map<std::string, std::string> values) {
  return [values = std::move(values)](const char* name) -> const char* {
    auto it = values.find(name);
    return it == values.end() ? nullptr : it->second.c_str();
  };
}

TEST(ServiceNotifier, SendsToAPathAndToAnAbstractName) {
  testing::TempDir dir;
  const std::string path = dir.File("notify");
  const std::string abstract = "@halvane-notify-test-" + std::to_string(::getpid());
  for (const std::string& name : {path, abstract}) {
    SCOPED_TRACE(name);
    TManagerSocket manager(name);
    ASSERT_TRUE(manager.Bound());
    TServiceNotifier notifier(Environment({{"NOTIFY_SOCKET", name}}));
    ASSERT_TRUE(notifier.Enabled());
    EXPECT_TRUE(notifier.Send("READY=1\nSTATUS=1 virtual server, 0 players online"));
    EXPECT_EQ(manager.Next(), "READY=1\nSTATUS=1 virtual server, 0 players online");
  }
}

// Without a usable NOTIFY_SOCKET nothing is sent; the watchdog is on only
// for a positive interval meant for this process.
TEST(ServiceNotifier, EnvironmentDecidesWhatIsSent) {
  testing::TempDir dir;
  const std::string socket = dir.File("notify");
  TManagerSocket manager(socket);
  const std::string self = std::to_string(::getpid());
  const struct {
    const char* name;
    std::map<std::string, std::string> env;
    bool enabled;
    std::optional<std::chrono::microseconds> watchdog;
  } cases[] = {
      {"unset", {}, false, std::nullopt},
      {"empty", {{"NOTIFY_SOCKET", ""}}, false, std::nullopt},
      {"relative path", {{"NOTIFY_SOCKET", "notify"}}, false, std::nullopt},
      {"too long", {{"NOTIFY_SOCKET", "/" + std::string(200, 'x')}}, false, std::nullopt},
      {"no watchdog", {{"NOTIFY_SOCKET", socket}}, true, std::nullopt},
      {"watchdog", {{"NOTIFY_SOCKET", socket}, {"WATCHDOG_USEC", "2000000"}}, true, 2s},
      {"watchdog for us",
       {{"NOTIFY_SOCKET", socket}, {"WATCHDOG_USEC", "30000000"}, {"WATCHDOG_PID", self}},
       true,
       30s},
      {"watchdog for another process",
       {{"NOTIFY_SOCKET", socket}, {"WATCHDOG_USEC", "30000000"}, {"WATCHDOG_PID", "1"}},
       true,
       std::nullopt},
      {"zero interval", {{"NOTIFY_SOCKET", socket}, {"WATCHDOG_USEC", "0"}}, true, std::nullopt},
      {"garbage interval",
       {{"NOTIFY_SOCKET", socket}, {"WATCHDOG_USEC", "30s"}},
       true,
       std::nullopt},
      {"watchdog without a socket", {{"WATCHDOG_USEC", "2000000"}}, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TServiceNotifier notifier(Environment(c.env));
    EXPECT_EQ(notifier.Enabled(), c.enabled);
    EXPECT_EQ(notifier.Watchdog(), c.watchdog);
    EXPECT_EQ(notifier.Send("STATUS=x"), c.enabled);
  }
}

TEST(ServiceStatus, CountsServersAndPlayers) {
  EXPECT_EQ(ServiceStatusText(0, 0), "0 virtual servers, 0 players online");
  EXPECT_EQ(ServiceStatusText(1, 1), "1 virtual server, 1 player online");
  EXPECT_EQ(ServiceStatusText(2, 35), "2 virtual servers, 35 players online");
}

// Samples one second apart against a two-second interval: a listener whose
// counter stands still for more than the interval makes the whole answer
// false until it turns again.
TEST(ListenerWatch, AnswersWhetherEveryListenerTurnedWithinTheInterval) {
  using TSample = TListenerWatch::TSample;
  const struct {
    std::vector<TSample> sample;
    bool healthy;
  } steps[] = {
      {{{"a", 1}, {"b", 1}}, true},    // first sight counts as a turn
      {{{"a", 5}, {"b", 1}}, true},    // b still: 1 s
      {{{"a", 9}, {"b", 1}}, true},    // 2 s: not more than the interval
      {{{"a", 12}, {"b", 1}}, false},  // 3 s
      {{{"a", 12}, {"b", 1}}, false},  // a still for 1 s, b for 4 s
      {{{"a", 13}, {"b", 2}}, true},   // both turned
      {{{"a", 13}}, true},             // b stopped and left: forgotten
      {{{"a", 14}, {"b", 2}}, true},   // b back (restarted): a first sight again
      {{{"a", 15}, {"b", 2}}, true},
      {{{"a", 16}, {"b", 2}}, true},
      {{{"a", 17}, {"b", 2}}, false},
      {{}, true},  // no running listener: nothing is wedged
  };
  TListenerWatch watch(2s);
  const auto start = std::chrono::steady_clock::time_point{} + 1h;
  for (size_t i = 0; i < std::size(steps); ++i) {
    EXPECT_EQ(watch.Healthy(steps[i].sample, start + std::chrono::seconds(i)), steps[i].healthy)
        << "step " << i;
  }
}

}  // namespace
}  // namespace halvane
