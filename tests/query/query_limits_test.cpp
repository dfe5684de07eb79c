// The query port against a stranger: password guessing from one address over
// many connections, and connections that only hold a slot.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "common/login_throttle.h"
#include "query/query_fixture.h"
#include "support/recording_log.h"
#include "support/wait_until.h"

namespace halvane::testing {
namespace {

constexpr const char* kInvalid = "ERROR, invalid login\r\n";

TEST_F(QueryTest, GuessesFromOneAddressAreRefusedUncheckedAfterAFew) {
  // No pause after a failure: the clock stands still until the bar's end.
  // The idle limit is far beyond that end, so that moving the clock past
  // the bar does not also close the connection that is to log in.
  StartQuery({.FailedLoginDelay = std::chrono::milliseconds(0),
              .IdleWithoutLogin = std::chrono::hours(24)});
  TLogRecorder log;
  // Guesses from one address spread over its connections count together.
  std::vector<TQueryClient> guessers;
  for (int i = 0; i <= TLoginThrottle::kFreeFailures; ++i) {
    guessers.push_back(Connect("127.0.0.2"));
    EXPECT_EQ(guessers.back().Exchange("login admin guess" + std::to_string(i)), kInvalid);
  }
  // Barred now: even the right password is refused there, on any connection.
  EXPECT_EQ(guessers.front().Exchange("login admin secret"), kInvalid);
  TQueryClient fresh = Connect("127.0.0.2");
  EXPECT_EQ(fresh.Exchange("login admin secret"), kInvalid);
  // From another address the right password works, and that success does
  // not free the guessing address.
  TQueryClient owner = Connect("127.0.0.3");
  EXPECT_EQ(owner.Exchange("login admin secret"), "OK\r\n");
  EXPECT_EQ(fresh.Exchange("login admin secret"), kInvalid);

  bool failure_logged = false;
  bool refusal_logged = false;
  for (const auto& line : log.Log().Lines()) {
    if (line.Category != "TCPQUERY") continue;
    failure_logged |= line.Message == "login of \"admin\" from 127.0.0.2 failed";
    refusal_logged |=
        line.Message.starts_with("login of \"admin\" from 127.0.0.2 refused: too many failed");
  }
  EXPECT_TRUE(failure_logged);
  EXPECT_TRUE(refusal_logged);

  // The bar ends: the right password works from there again.
  clock_.AdvanceMicros(TLoginThrottle::kLongestBarMicros);
  EXPECT_EQ(fresh.Exchange("login admin secret"), "OK\r\n");
}

TEST_F(QueryTest, AConnectionWithoutLoginIsClosedWhenIdle) {
  StartQuery({.IdleWithoutLogin = std::chrono::seconds(30),
              .IdleCheckStep = std::chrono::milliseconds(10)});
  TQueryClient idle = Connect();
  TQueryClient active = Connect();
  TQueryClient admin = Admin();
  TQueryClient half_line = Connect();
  ASSERT_TRUE(half_line.SendRaw("sl"));  // a line never ended is no activity

  clock_.AdvanceMs(20'000);
  EXPECT_EQ(active.Exchange("ver"), "2.0.17.17 Win32\r\nOK\r\n");
  EXPECT_TRUE(idle.Silent(std::chrono::milliseconds(100)));
  clock_.AdvanceMs(10'000);
  // Thirty seconds: the idle connections are closed; the one that asked ten
  // seconds ago and the administrator's stay.
  for (TQueryClient* closed : {&idle, &half_line}) {
    std::string rest;
    EXPECT_TRUE(closed->WaitClosed(&rest));
    EXPECT_EQ(rest, "");
  }
  EXPECT_EQ(active.Exchange("ver"), "2.0.17.17 Win32\r\nOK\r\n");
  clock_.AdvanceMs(31'000);
  EXPECT_TRUE(active.WaitClosed());
  EXPECT_EQ(admin.Exchange("ver"), "2.0.17.17 Win32\r\nOK\r\n");
  EXPECT_TRUE(WaitUntil([&] { return query_->OpenConnections() == 1; }));
}

}  // namespace
}  // namespace halvane::testing
