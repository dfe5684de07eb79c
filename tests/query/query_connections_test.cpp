// The listener: the bounds on open connections, in all and per address, the end of every thread
// when the query port is released, and a port that cannot be opened.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>

#include "query/query_fixture.h"
#include "support/recording_log.h"
#include "support/wait_until.h"

namespace halvane::testing {
namespace {

// Only lines in the TCPQUERY category count, and the text may appear anywhere in the message.
bool Logged(TLogRecorder& log, const std::string& text) {
  for (const auto& line : log.Log().Lines()) {
    if (line.Category == "TCPQUERY" && line.Message.find(text) != std::string::npos) return true;
  }
  return false;
}

TEST_F(QueryTest, OneAddressGetsItsShareAndTheLogNamesTheHolder) {
  TLogRecorder log;
  const TQueryOptions defaults;
  // The total bound must allow at least eight addresses' worth of connections, so the per-address
  // bound is reached first. The log text and the count of 8 below assume the default per-address
  // bound is 8.
  ASSERT_LE(defaults.MaxConnectionsPerAddress * 8, defaults.MaxConnections);
  std::vector<TQueryClient> open;
  for (size_t i = 0; i < defaults.MaxConnectionsPerAddress; ++i) {
    open.push_back(Connect());
    ASSERT_EQ(open.back().Exchange("ver"), "2.0.17.17 Win32\r\nOK\r\n") << i;
  }
  TQueryClient refused;
  // The refused connection still gets the greeting; WaitClosed then shows the server closes it and
  // sends nothing more.
  ASSERT_TRUE(refused.Connect(query_->Port()));  // greeted
  std::string rest;
  EXPECT_TRUE(refused.WaitClosed(&rest));
  EXPECT_EQ(rest, "");
  EXPECT_TRUE(Logged(log, "127.0.0.1 holds 8 query connections"));
  // Another address still gets in.
  TQueryClient other = Connect("127.0.0.2");
  EXPECT_EQ(other.Exchange("ver"), "2.0.17.17 Win32\r\nOK\r\n");

  // A connection that ends makes room for the next.
  open.back().Send("quit");
  open.pop_back();
  ASSERT_TRUE(WaitUntil([&] { return query_->OpenConnections() == 8; }));
  TQueryClient next = Connect();
  EXPECT_EQ(next.Exchange("ver"), "2.0.17.17 Win32\r\nOK\r\n");
  // The earlier connections are still served after the refusal and the quit.
  for (TQueryClient& client : open) EXPECT_EQ(client.Exchange("ver"), "2.0.17.17 Win32\r\nOK\r\n");
}

TEST_F(QueryTest, WhenAllSlotsAreTakenTheLogNamesWhoHoldsThem) {
  StartQuery({.MaxConnections = 6, .MaxConnectionsPerAddress = 4});
  TLogRecorder log;
  std::vector<TQueryClient> open;
  for (const char* from :
       {"127.0.0.2", "127.0.0.2", "127.0.0.2", "127.0.0.1", "127.0.0.2", "127.0.0.1"}) {
    open.push_back(Connect(from));
    ASSERT_EQ(open.back().Exchange("ver"), "2.0.17.17 Win32\r\nOK\r\n") << from;
  }
  TQueryClient refused;
  ASSERT_TRUE(refused.Connect(query_->Port(), true, "127.0.0.3"));
  EXPECT_TRUE(refused.WaitClosed());
  EXPECT_TRUE(Logged(log,
                     "6 query connections are open, 4 of them held by 127.0.0.2; "
                     "connection from 127.0.0.3:"));
}

// Each of these connections keeps a server thread busy in a different way: idle, waiting out the
// login pause, holding half a line, or blocked writing replies.
TEST_F(QueryTest, ReleasingThePortEndsEveryConnectionThread) {
  TQueryClient idle = Connect();
  TQueryClient pausing = Connect();
  ASSERT_TRUE(pausing.Send("login admin wrong"));  // the clock never moves
  TQueryClient half_line = Connect();
  ASSERT_TRUE(half_line.SendRaw("sl 88"));
  // A client that asks and never reads: its replies fill both socket
  // buffers, and the server thread blocks writing them.
  TQueryClient flooding = Connect();
  ::fcntl(flooding.Socket(), F_SETFL, ::fcntl(flooding.Socket(), F_GETFL) | O_NONBLOCK);
  // About 2000 "si" requests per send, up to 50 sends. The non-blocking socket lets send fail
  // instead of hanging once both buffers are full, which ends the loop.
  const std::string requests = [&] {
    std::string text;
    for (int i = 0; i < 2000; ++i) text += "si " + std::to_string(port_one_) + "\n";
    return text;
  }();
  for (int i = 0; i < 50; ++i) {
    if (::send(flooding.Socket(), requests.data(), requests.size(), MSG_NOSIGNAL) < 0) break;
  }
  // All four connections must be counted open before the release, or the test would not cover
  // their threads.
  ASSERT_TRUE(WaitUntil([&] { return query_->OpenConnections() == 4; }));

  const auto begun = std::chrono::steady_clock::now();
  // Destroying the service releases the port. It must return within 5 seconds, so no thread may
  // stay blocked in its write or its pause.
  query_.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(5));
  // The flooding client is left out, because its socket still holds replies and its rest would not
  // be empty.
  for (TQueryClient* client : {&idle, &pausing, &half_line}) {
    std::string rest;
    EXPECT_TRUE(client->WaitClosed(&rest));
    EXPECT_EQ(rest, "");
  }
}

TEST_F(QueryTest, APortInUseLeavesTheServiceInactiveAndSaysWhy) {
  TLogRecorder log;
  TProcessSettings taken = settings_;
  taken.TCPQueryPort = query_->Port();
  // A second service on a port the first one holds must come up inactive, with port 0 and the
  // reason in both the log and Describe.
  TTCPQuery second(TServiceContext{taken, host_.list, host_.db, host_.host});
  EXPECT_FALSE(second.Active());
  EXPECT_EQ(second.Port(), 0);
  EXPECT_TRUE(log.Log().Contains("TTCPQuery.Create: unable to initialize communication "));
  EXPECT_EQ(second.Describe().rfind("TCP query port " + std::to_string(query_->Port()) +
                                        " not served: TTCPQuery.Create: unable to initialize "
                                        "communication (",
                                    0),
            0u)
      << second.Describe();
  EXPECT_EQ(query_->Describe(),
            "TCP query port " + std::to_string(query_->Port()) + " on 127.0.0.1");

  TProcessSettings bad_address = settings_;
  bad_address.BoundToIp = "not.an.address";
  // An address that does not parse leaves the service inactive just as a taken port does.
  TTCPQuery third(TServiceContext{bad_address, host_.list, host_.db, host_.host});
  EXPECT_FALSE(third.Active());

  // The first one serves on.
  TQueryClient client = Connect();
  EXPECT_EQ(client.Exchange("ver"), "2.0.17.17 Win32\r\nOK\r\n");
}

}  // namespace
}  // namespace halvane::testing
