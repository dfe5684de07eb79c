// Servers stopped and restarted by some connections while others keep using
// them: every reply is whole and nothing touches a destroyed server (run
// under AddressSanitizer and ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "query/query_fixture.h"

namespace halvane::testing {
namespace {

// Whether `reply` is a whole reply of `command`: its data lines and "OK", or
// the one error a vanished server gives.
bool WellFormed(const std::string& command, const std::string& reply) {
  if (reply == "ERROR, serverport not found\r\n") return true;
  if (reply.size() < 4 || reply.compare(reply.size() - 4, 4, "OK\r\n") != 0) return false;
  if (command == "si") return reply.rfind("server_id=", 0) == 0;
  if (command == "msg") return reply == "OK\r\n";
  return true;
}

TEST_F(QueryTest, AStopWhileAnotherConnectionKeepsTheServerSelected) {
  const std::string one = std::to_string(port_one_);
  auto alice = Player(port_one_, "Alice");
  auto bob = Player(port_one_, "Bob");
  TQueryClient user = Admin();
  ASSERT_EQ(user.Exchange("sel " + one), "OK\r\n");

  std::atomic<int> rounds{0};
  std::atomic<bool> gone{false};
  std::vector<std::string> bad;
  std::thread keeps_using([&] {
    // The port is given too: once the selection is cleared, it names the
    // stopped server through the snapshot.
    int after = 0;
    while (after < 3) {
      for (const std::string command : {"pl", "si", "msg", "cl"}) {
        const std::string line = command + " " + one + (command == "msg" ? " still there?" : "");
        const std::string reply = user.Exchange(line);
        if (!WellFormed(command, reply)) bad.push_back(line + " -> " + reply);
      }
      ++rounds;
      if (gone) ++after;
    }
  });
  while (rounds < 3) std::this_thread::yield();
  TQueryClient stopper = Admin();
  EXPECT_EQ(stopper.Exchange("stop " + one), "OK\r\n");
  gone = true;
  keeps_using.join();
  EXPECT_TRUE(bad.empty()) << bad.front();

  // Afterwards every command on it answers that it is gone.
  for (const std::string command : {"pl", "si", "msg", "cl", "sel"}) {
    EXPECT_EQ(user.Exchange(command + " " + one), "ERROR, serverport not found\r\n") << command;
  }
  EXPECT_EQ(user.Exchange("pl"), "ERROR, paramcount invalid\r\n");  // nothing selected
}

TEST_F(QueryTest, ManyConnectionsWhileServersRestartAndStop) {
  auto alice = Player(port_one_, "Alice");
  auto carol = Player(port_two_, "Carol");
  const std::vector<std::string> ports = {std::to_string(port_one_), std::to_string(port_two_)};
  std::atomic<bool> done{false};
  std::vector<std::thread> readers;
  std::vector<std::vector<std::string>> bad(6);
  for (size_t r = 0; r < bad.size(); ++r) {
    readers.emplace_back([&, r] {
      TQueryClient client = r % 2 == 0 ? Admin() : Connect();
      const std::string& port = ports[r % 2];
      while (!done) {
        if (client.Exchange("sl").find("OK\r\n") == std::string::npos) bad[r].push_back("sl");
        for (const std::string command : {"pl", "si", "msg"}) {
          if (r % 2 == 1 && command == "msg") continue;  // needs the login
          const std::string line = command + " " + port + " text";
          const std::string reply = client.Exchange(line);
          if (!WellFormed(command, reply)) bad[r].push_back(line + " -> " + reply);
        }
      }
    });
  }
  TQueryClient admin = Admin();
  for (int i = 0; i < 3; ++i) {
    for (const std::string& port : ports) {
      EXPECT_EQ(admin.Exchange("restart " + port), "OK\r\n");
    }
  }
  EXPECT_EQ(admin.Exchange("stop " + ports[1]), "OK\r\n");
  EXPECT_EQ(admin.Exchange("restart " + ports[0]), "OK\r\n");
  done = true;
  for (std::thread& reader : readers) reader.join();
  for (const auto& lines : bad) EXPECT_TRUE(lines.empty()) << lines.front();
  EXPECT_EQ(admin.Exchange("sl"), ports[0] + "\r\nOK\r\n");
}

}  // namespace
}  // namespace halvane::testing
