// The host's external-address lookup ("Update IP's") and the settings it
// takes from the environment.
#include "desktop/address_lookup.h"

#include <gtest/gtest.h>

#include <mutex>

#include "desktop/web_services.h"
#include "support/wait_until.h"
#include "webpost/loopback_http.h"

namespace halvane {
namespace {

using testing::TLoopbackHttp;
using testing::WaitUntil;

// AnswerValue returns the value of the first line whose key matches in any case, trimmed. It drops
// control bytes such as ESC but keeps the text after them. A missing key, or a line with no '=',
// gives an empty string.
TEST(AddressLookup, AnswerValues) {
  const std::vector<std::string> lines{"Port=8767", "ip=203.0.113.7 ", "IP=198.51.100.1"};
  EXPECT_EQ(AnswerValue(lines, "IP"), "203.0.113.7");  // the first, in any case
  EXPECT_EQ(AnswerValue(lines, "Port"), "8767");
  EXPECT_EQ(AnswerValue(lines, "Name"), "");
  EXPECT_EQ(AnswerValue({"IP=1.2.3.4\x1b[2J"}, "IP"), "1.2.3.4[2J");
  EXPECT_EQ(AnswerValue({"IP"}, "IP"), "");
}

TEST(WebServices, LookupUrlAndSpeedupFromTheEnvironment) {
  EXPECT_EQ(AddressLookupURL(nullptr), "http://serverlist.halvane.org/getip.php");
  EXPECT_EQ(AddressLookupURL(" "), "http://serverlist.halvane.org/getip.php");
  EXPECT_EQ(AddressLookupURL("127.0.0.1:8080"), "http://127.0.0.1:8080/getip.php");
  EXPECT_EQ(AddressLookupURL("https://list.example/"), "https://list.example/getip.php");
  EXPECT_EQ(WebPostSpeedup(nullptr), 1);
  EXPECT_EQ(WebPostSpeedup("100"), 100);
  // Anything that is not a positive number in range, 1001 included, gives a speedup of 1.
  for (const char* bad : {"", "0", "-5", "fast", "1001"}) EXPECT_EQ(WebPostSpeedup(bad), 1) << bad;
}

// The reports of one lookup object, as its thread delivers them.
struct TReports {
  // The lookup's own thread calls the report, so results are guarded by lock.
  std::mutex lock;
  std::vector<TAddressLookupResult> results;
  TAddressLookup::TReport Report() {
    return [this](const TAddressLookupResult& result) {
      std::lock_guard guard(lock);
      results.push_back(result);
    };
  }
  size_t Count() {
    std::lock_guard guard(lock);
    return results.size();
  }
};

TEST(AddressLookup, OneLookupAtATime) {
  TLoopbackHttp list;
  // Held keeps this reply waiting until Release, so the first lookup is still running while
  // Refresh is called again.
  list.On("GET", "/getip.php", list.Held([](const httplib::Request& request, auto& reply) {
    reply.set_content("IP=" + request.remote_addr + "<br>", "text/html");
  }));
  list.Start();
  TReports reports;
  THttpOptions http;
  http.BoundToIp = "127.0.0.3";
  TAddressLookup lookup(true, list.Url("/getip.php"), http, reports.Report());
  EXPECT_TRUE(lookup.Refresh());
  ASSERT_TRUE(WaitUntil([&] { return list.Count() == 1; }));
  EXPECT_FALSE(lookup.Refresh());  // "Update IP's" twice: one lookup
  EXPECT_FALSE(lookup.Refresh());
  list.Release();
  // Running must also be false before the next Refresh is expected to start a new lookup.
  ASSERT_TRUE(WaitUntil([&] { return reports.Count() == 1 && !lookup.Running(); }));
  EXPECT_EQ(reports.results[0].Kind, TAddressLookupResult::alFound);
  EXPECT_EQ(reports.results[0].ExternalIP, "127.0.0.3");
  EXPECT_EQ(list.Count(), 1u);

  EXPECT_TRUE(lookup.Refresh());  // the next one, after the first has reported
  ASSERT_TRUE(WaitUntil([&] { return reports.Count() == 2; }));
  EXPECT_EQ(list.Count(), 2u);
}

TEST(AddressLookup, FailureAndDisabled) {
  TLoopbackHttp list;
  list.On("GET", "/getip.php", [](const auto&, httplib::Response& reply) { reply.status = 404; });
  list.Start();
  TReports failed;
  {
    // The lookup is destroyed when this block ends, before its result is read.
    TAddressLookup lookup(true, list.Url("/getip.php"), {}, failed.Report());
    lookup.Refresh();
    ASSERT_TRUE(WaitUntil([&] { return failed.Count() == 1; }));
  }
  EXPECT_EQ(failed.results[0].Kind, TAddressLookupResult::alFailed);
  // The 404 status is reported as a failure, with the status text in Cause.
  EXPECT_EQ(failed.results[0].Cause, "HTTP status 404");

  TReports disabled;
  {
    // A disabled lookup still sends its report, but it makes no request to the list.
    TAddressLookup lookup(false, list.Url("/getip.php"), {}, disabled.Report());
    lookup.Refresh();
    ASSERT_TRUE(WaitUntil([&] { return disabled.Count() == 1; }));
  }
  EXPECT_EQ(disabled.results[0].Kind, TAddressLookupResult::alDisabled);
  EXPECT_EQ(list.Count(), 1u);  // only the enabled lookup asked
}

}  // namespace
}  // namespace halvane
