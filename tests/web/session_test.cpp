// Browser sessions (ids, expiry, the cleaner) and the delays for wrong
// credentials, on a manual clock.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "common/clock.h"
#include "support/wait_until.h"
#include "web/login_delay.h"
#include "web/session_cleaner.h"
#include "web/web_session.h"

namespace halvane {
namespace {

TEST(WebSession, IdsHaveFifteenCharactersOfTheAlphabet) {
  const std::string alphabet = kSessionIdAlphabet;
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string id = RandomSessionId();
    ASSERT_EQ(id.size(), 15u);
    EXPECT_EQ(id.find_first_not_of(alphabet), std::string::npos) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(WebSession, ACollidingIdIsDrawnAgain) {
  TManualClock clock;
  std::vector<std::string> ids = {"AAAAAAAAAAAAAAA", "AAAAAAAAAAAAAAA", "AAAAAAAAAAAAAAA",
                                  "BBBBBBBBBBBBBBB"};
  size_t next = 0;
  TSessionList sessions(clock, kSessionTimeoutMicros, kMaxSessions, [&] { return ids[next++]; });
  EXPECT_EQ(sessions.Start()->Id(), "AAAAAAAAAAAAAAA");
  EXPECT_EQ(sessions.Start()->Id(), "BBBBBBBBBBBBBBB");
  EXPECT_EQ(next, 4u);
  EXPECT_EQ(sessions.Count(), 2u);
}

TEST(WebSession, ASessionLivesThirtyMinutesAfterItsLastRequest) {
  TManualClock clock;
  TSessionList sessions(clock);
  const std::string id = sessions.Start()->Id();
  clock.AdvanceMs(29 * 60 * 1000);
  ASSERT_TRUE(sessions.Find(id));  // a request: the 30 minutes start again
  clock.AdvanceMs(29 * 60 * 1000);
  EXPECT_EQ(sessions.RemoveExpired(), 0u);
  ASSERT_TRUE(sessions.Find(id));
  clock.AdvanceMs(30 * 60 * 1000);
  EXPECT_FALSE(sessions.Find(id));  // expired: never handed out again
  EXPECT_EQ(sessions.Count(), 0u);
  EXPECT_FALSE(sessions.Find("unknown"));
}

TEST(WebSession, EndedSessionIsGoneAndAFullListDropsTheLeastRecentlyUsed) {
  TManualClock clock;
  TSessionList sessions(clock, kSessionTimeoutMicros, 2);
  const std::string a = sessions.Start()->Id();
  clock.AdvanceMs(1);
  const std::string b = sessions.Start()->Id();
  clock.AdvanceMs(1);
  ASSERT_TRUE(sessions.Find(a));  // b is now the least recently used
  const std::string c = sessions.Start()->Id();
  EXPECT_TRUE(sessions.Find(a));
  EXPECT_FALSE(sessions.Find(b));
  EXPECT_TRUE(sessions.Find(c));
  EXPECT_TRUE(sessions.End(a));
  EXPECT_FALSE(sessions.End(a));
  EXPECT_FALSE(sessions.Find(a));
}

TEST(WebSession, AnAccountsNewSessionsEvictOnlyItsOwnOldest) {
  TManualClock clock;
  TSessionList sessions(clock);
  const std::string admin = sessions.Start("server_cfg A/admin")->Id();
  std::vector<std::string> flood;
  for (size_t i = 0; i < 10 * kMaxSessionsPerAccount; ++i) {
    clock.AdvanceMs(1);
    flood.push_back(sessions.Start("server_cfg A/plain")->Id());
  }
  EXPECT_EQ(sessions.CountOf("server_cfg A/plain"), kMaxSessionsPerAccount);
  EXPECT_TRUE(sessions.Find(admin));  // older than every one of them, and kept
  EXPECT_FALSE(sessions.Find(flood.front()));
  EXPECT_TRUE(sessions.Find(flood.back()));
  // The oldest by use, not by start: a session in use is not the one to go.
  const std::string kept = flood[flood.size() - kMaxSessionsPerAccount];
  const std::string next_oldest = flood[flood.size() - kMaxSessionsPerAccount + 1];
  clock.AdvanceMs(1);
  ASSERT_TRUE(sessions.Find(kept));
  clock.AdvanceMs(1);
  sessions.Start("server_cfg A/plain");
  EXPECT_TRUE(sessions.Find(kept));
  EXPECT_FALSE(sessions.Find(next_oldest));
  // The same login name on another server is another account.
  EXPECT_EQ(sessions.CountOf("server_cfg B/plain"), 0u);
}

TEST(WebSession, TokensAndBoxIdsAreSecretsOfTheirSession) {
  TWebSession a("a", 0, "x"), b("b", 0, "x");
  EXPECT_EQ(a.Token().size(), 32u);
  EXPECT_NE(a.Token(), b.Token());
  const std::string id = a.KeepBox({"ok_box.html", "t", "text", "index.html", "", "", ""});
  ASSERT_TRUE(a.FindBox(id));
  EXPECT_EQ(a.FindBox(id)->Text, "text");
  EXPECT_FALSE(b.FindBox(id));  // another session does not know it
  EXPECT_FALSE(a.FindBox(""));
  for (size_t i = 0; i < kMaxBoxesPerSession; ++i) a.KeepBox({});
  EXPECT_FALSE(a.FindBox(id));  // the oldest went first
}

TEST(WebSession, ValuesAreNamedWithoutCaseAndKeepTheirOrder) {
  TWebSession session("id", 0);
  session.SetValue("UserName", "a");
  session.SetValue("NumViews", "1");
  session.SetValue("username", "b");
  EXPECT_EQ(session.Value("USERNAME"), "b");
  EXPECT_EQ(session.Value("absent"), "");
  const auto values = session.Values();
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values[0].first, "UserName");
  session.RemoveValue("USERNAME");
  EXPECT_EQ(session.Values().size(), 1u);
}

TEST(WebSession, CleanerRemovesExpiredSessionsAndStopsAtOnce) {
  TManualClock clock;
  TSessionList sessions(clock);
  sessions.Start();
  {
    TSessionCleaner cleaner(sessions, std::chrono::milliseconds(1));
    clock.AdvanceMs(30 * 60 * 1000);
    EXPECT_TRUE(testing::WaitUntil([&] { return sessions.Count() == 0; }));
  }
  // A cleaner with a long interval ends without waiting it out.
  const auto begun = std::chrono::steady_clock::now();
  { TSessionCleaner cleaner(sessions, std::chrono::hours(1)); }
  EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(5));
}

TEST(LoginDelays, DoubleFromHalfASecondToEightAndASuccessDoesNotStartOver) {
  using std::chrono::milliseconds;
  TManualClock clock;
  TLoginDelays delays(clock);
  // The answers to wrong credentials, one a minute so that no bar refuses.
  const std::vector<milliseconds> expected = {milliseconds(500),  milliseconds(1000),
                                              milliseconds(2000), milliseconds(4000),
                                              milliseconds(8000), milliseconds(8000)};
  for (size_t i = 0; i < expected.size(); ++i) {
    ASSERT_TRUE(delays.Attempt("10.0.0.1", "admin")) << i;
    EXPECT_EQ(delays.Failed("10.0.0.1"), expected[i]) << i;
    clock.AdvanceMs(60'000);
  }
  ASSERT_TRUE(delays.Attempt("10.0.0.2", "admin"));
  EXPECT_EQ(delays.Failed("10.0.0.2"), milliseconds(500));  // per address
  // A success (of any account) takes back its own attempt only.
  ASSERT_TRUE(delays.Attempt("10.0.0.1", "plain"));
  delays.Succeeded("10.0.0.1", "plain");
  EXPECT_EQ(delays.Failures("10.0.0.1"), 6);
  ASSERT_TRUE(delays.Attempt("10.0.0.1", "admin"));
  EXPECT_EQ(delays.Failed("10.0.0.1"), milliseconds(8000));
  // Right after it the address is refused, unchecked.
  EXPECT_FALSE(delays.Attempt("10.0.0.1", "admin"));
  clock.AdvanceMicros(TLoginThrottle::kLongestBarMicros + TLoginThrottle::kForgetAfterMicros);
  EXPECT_EQ(delays.Failures("10.0.0.1"), 0);
  ASSERT_TRUE(delays.Attempt("10.0.0.1", "admin"));
  EXPECT_EQ(delays.Failed("10.0.0.1"), milliseconds(500));
}

}  // namespace
}  // namespace halvane
