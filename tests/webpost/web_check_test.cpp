// The one-shot fetch: reply lines, the disabled call, failures, and an abort.
#include "webpost/web_check.h"

#include <gtest/gtest.h>

#include "support/wait_until.h"
#include "webpost/loopback_http.h"

namespace halvane {
namespace {

using testing::TLoopbackHttp;
using testing::WaitUntil;

using TLines = std::vector<std::string>;

// A reply is split at "<br>" in any letter case and at CRLF, LF or CR. A break at the very end
// adds no empty line, but an empty line between two breaks is kept.
TEST(ReplyLines, BreaksAndMarkers) {
  struct TCase {
    const char* reply;
    TLines lines;
  } cases[] = {
      {"a<br>b", {"a", "b"}},
      {"IP=203.0.113.7<BR>Port=8767<bR>", {"IP=203.0.113.7", "Port=8767"}},
      {"x\r\ny\nz\rw", {"x", "y", "z", "w"}},
      {"a<br><br>b\n", {"a", "", "b"}},
      {"", {}},
      {"<br>", {""}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.reply);
    EXPECT_EQ(ReplyLines(c.reply), c.lines);
  }
}

// What a run of a TWebCheck handed to its callbacks.
struct TOutcome {
  // The atomic increments come after the plain fields are written, which publishes those fields to
  // the test thread that reads the counters.
  std::atomic<int> results{0}, errors{0};
  std::optional<TLines> lines;  // written by the check's thread before `results`
  std::string cause;            // written by the check's thread before `errors`
  // Lets a test check that the callback received the same TWebCheck that was started.
  TWebCheck* reported_by = nullptr;
};

TWebCheckSetup SetupFor(const std::string& url, TOutcome& outcome) {
  TWebCheckSetup setup;
  setup.URL = url;
  setup.OnResult = [&outcome](TWebCheck& check, std::optional<TLines> lines) {
    outcome.lines = std::move(lines);
    outcome.reported_by = &check;
    ++outcome.results;
  };
  setup.OnError = [&outcome](TWebCheck& check, const std::string& cause) {
    outcome.reported_by = &check;
    outcome.cause = cause;
    ++outcome.errors;
  };
  return setup;
}

// The 302 is followed to /real.php. Both requests reach the loopback server, which is why two are
// counted.
TEST(WebCheck, ReplyHandedOverAsLinesAfterARedirect) {
  TLoopbackHttp server;
  server.On("GET", "/getip.php", [](const auto&, httplib::Response& reply) {
    reply.status = 302;
    reply.set_header("Location", "/real.php");
  });
  server.On("GET", "/real.php", [](const auto&, httplib::Response& reply) {
    reply.set_content("a<br>b", "text/html");
  });
  server.Start();
  TOutcome outcome;
  TWebCheck check;
  EXPECT_TRUE(check.Start(SetupFor(server.Url("/getip.php"), outcome)));
  ASSERT_TRUE(WaitUntil([&] { return check.Finished(); }));
  EXPECT_EQ(outcome.results, 1);
  EXPECT_EQ(outcome.errors, 0);
  EXPECT_EQ(outcome.lines, (TLines{"a", "b"}));
  EXPECT_EQ(outcome.reported_by, &check);
  // A TWebCheck runs only once: a second Start returns false and sends no request, so the count
  // stays at two.
  EXPECT_FALSE(check.Start(SetupFor(server.Url("/getip.php"), outcome)));  // runs once
  EXPECT_EQ(server.Count(), 2u);
}

// When disabled, the check still calls OnResult, with no lines, and sends nothing to the server.
TEST(WebCheck, DisabledCallsBackWithNoListAndNoRequest) {
  TLoopbackHttp server;
  server.On("GET", "/getip.php");
  server.Start();
  TOutcome outcome;
  TWebCheck check;
  TWebCheckSetup setup = SetupFor(server.Url("/getip.php"), outcome);
  setup.Enabled = false;
  check.Start(std::move(setup));
  ASSERT_TRUE(WaitUntil([&] { return check.Finished(); }));
  EXPECT_EQ(outcome.results, 1);
  EXPECT_FALSE(outcome.lines);
  EXPECT_EQ(server.Count(), 0u);
}

// A 500 reply, a refused connection and an unparsable URL each take the error path once with a
// non-empty cause. Even a 500 whose body looks like a valid answer counts as an error.
TEST(WebCheck, FailedFetchCallsTheErrorCallback) {
  TLoopbackHttp server;
  server.On("GET", "/getip.php", [](const auto&, httplib::Response& reply) {
    reply.status = 500;
    reply.set_content("IP=10.0.0.1", "text/plain");  // an error page is no answer
  });
  server.Start();
  for (const std::string& url :
       {server.Url("/getip.php"),
        "http://127.0.0.1:" + std::to_string(testing::ClosedTcpPort()) + "/getip.php",
        std::string("not a url")}) {
    SCOPED_TRACE(url);
    TOutcome outcome;
    TWebCheck check;
    check.Start(SetupFor(url, outcome));
    ASSERT_TRUE(WaitUntil([&] { return check.Finished(); }));
    EXPECT_EQ(outcome.results, 0);
    EXPECT_EQ(outcome.errors, 1);
    EXPECT_FALSE(outcome.cause.empty());  // the log line says why
  }
}

// The held handler never answers, so the fetch is still in flight when the check is destroyed.
// Destruction must abort it without calling either callback. The server's own destructor later
// releases the handler.
TEST(WebCheck, DestructionAbortsAnUnansweredFetchWithoutCallbacks) {
  TLoopbackHttp server;
  server.On("GET", "/getip.php", server.Held());
  server.Start();
  TOutcome outcome;
  {
    TWebCheck check;
    check.Start(SetupFor(server.Url("/getip.php"), outcome));
    // Waiting until the request has been recorded ensures the abort hits a fetch that is really in
    // progress.
    ASSERT_TRUE(WaitUntil([&] { return server.Count() == 1; }));
  }
  EXPECT_EQ(outcome.results, 0);
  EXPECT_EQ(outcome.errors, 0);
}

}  // namespace
}  // namespace halvane
