// The server list service's directory and pages.
#include <gtest/gtest.h>

#include "halvane-list/list_directory.h"
#include "halvane-list/list_pages.h"

namespace halvane {
namespace {

using TFields = std::vector<std::pair<std::string, std::string>>;

// The smallest form the directory accepts: a name, a port, and a client count that defaults to
// "0".
TFields Form(const std::string& name, const std::string& port, const std::string& clients = "0") {
  return {{"server_name", name}, {"server_port", port}, {"clients_current", clients}};
}

// Entries are keyed by address plus port. Each lives ten minutes from its latest announcement.
// Servers() lists them sorted by name.
TEST(ListDirectory, KeyedByAddressAndPortKeptTenMinutes) {
  TManualClock clock;
  TListDirectory directory(clock);
  EXPECT_EQ(directory.Announce("10.0.0.1", Form("b", "8767")), TListDirectory::ldStored);
  EXPECT_EQ(directory.Announce("10.0.0.1", Form("a", "8768")), TListDirectory::ldStored);
  EXPECT_EQ(directory.Announce("10.0.0.2", Form("c", "8767")), TListDirectory::ldStored);
  clock.AdvanceMs(5 * 60 * 1000);
  // Same address and port: replaced, and kept from now on.
  EXPECT_EQ(directory.Announce("10.0.0.1", Form("b", "8767", "3")), TListDirectory::ldStored);

  std::vector<TListedServer> servers = directory.Servers();
  ASSERT_EQ(servers.size(), 3u);
  EXPECT_EQ(servers[0].Fields["server_name"], "a");  // by name
  EXPECT_EQ(servers[1].Fields["server_name"], "b");
  EXPECT_EQ(servers[1].Fields["clients_current"], "3");
  EXPECT_EQ(servers[2].Address, "10.0.0.2");

  // At 10 min exactly, the two entries announced at 0 are gone, so expiry includes the ten-minute
  // mark itself. The one refreshed at 5 min stays.
  clock.AdvanceMs(5 * 60 * 1000);  // ten minutes after the first announcements
  servers = directory.Servers();
  ASSERT_EQ(servers.size(), 1u);
  EXPECT_EQ(servers[0].Fields["server_name"], "b");
  // At 15 min the refreshed entry has also reached its ten minutes and is gone.
  clock.AdvanceMs(5 * 60 * 1000);
  EXPECT_TRUE(directory.Servers().empty());
}

TEST(ListDirectory, FormsWithoutAPortAndUnknownFieldsLeftOut) {
  TManualClock clock;
  TListDirectory directory(clock);
  // Only ports 1 through 65535 in decimal are accepted. Empty, zero, 65536, non-numeric and
  // negative values are all rejected as ldNoPort.
  for (const char* port : {"", "0", "65536", "x", "-1"}) {
    EXPECT_EQ(directory.Announce("10.0.0.1", Form("n", port)), TListDirectory::ldNoPort) << port;
  }
  EXPECT_EQ(directory.Announce("10.0.0.1", {}), TListDirectory::ldNoPort);  // an empty form
  // An unknown field is dropped and a 300-character name is cut to 255. The form is still stored
  // because its port is valid.
  EXPECT_EQ(directory.Announce("10.0.0.1", {{"server_port", "1"},
                                            {"server_name", std::string(300, 'n')},
                                            {"server_password_text", "secret"}}),
            TListDirectory::ldStored);
  const std::vector<TListedServer> servers = directory.Servers();
  ASSERT_EQ(servers.size(), 1u);
  EXPECT_EQ(servers[0].Fields.count("server_password_text"), 0u);
  EXPECT_EQ(servers[0].Fields.at("server_name").size(), 255u);
}

TEST(ListDirectory, BoundedNumberOfServers) {
  TManualClock clock;
  TListDirectory directory(clock);
  for (size_t i = 0; i < TListDirectory::kMaxServers; ++i) {
    ASSERT_EQ(
        directory.Announce("10.0." + std::to_string(i / 60000) + "." + std::to_string(i % 250),
                           Form("s", std::to_string(1 + i / 250))),
        TListDirectory::ldStored);
  }
  EXPECT_EQ(directory.Announce("10.9.9.9", Form("new", "1")), TListDirectory::ldFull);
  EXPECT_EQ(directory.Announce("10.0.0.0", Form("again", "1")), TListDirectory::ldStored);
  // After ten minutes every entry from the loop has expired, which frees room for the new key.
  clock.AdvanceMs(10 * 60 * 1000);
  EXPECT_EQ(directory.Announce("10.9.9.9", Form("new", "1")), TListDirectory::ldStored);
}

TEST(ListPages, AnnouncedTextEscapedAndUtf8) {
  // Text that is valid UTF-8 passes through unchanged. Otherwise each byte is taken as Latin-1 and
  // becomes two UTF-8 bytes; an encoded surrogate counts as invalid, so all three of its bytes are
  // converted.
  EXPECT_EQ(ToUtf8("caf\xc3\xa9"), "caf\xc3\xa9");                // valid UTF-8 kept
  EXPECT_EQ(ToUtf8("caf\xe9"), "caf\xc3\xa9");                    // Latin-1 converted
  EXPECT_EQ(ToUtf8("\xed\xa0\x80"), "\xc3\xad\xc2\xa0\xc2\x80");  // a surrogate is no UTF-8
  EXPECT_EQ(HtmlEscape("<a href=\"x\">&'"), "&lt;a href=&quot;x&quot;&gt;&amp;&#39;");
  EXPECT_EQ(JsonString("a\"b\\c\n\x01"), "\"a\\\"b\\\\c\\u000a\\u0001\"");

  TListedServer server;
  server.Address = "203.0.113.7";
  server.Port = 8767;
  server.Fields = {{"server_name", "<script>x</script>"},
                   {"server_linkurl", "javascript:alert(1)"},
                   {"server_ispname", "ISP"},
                   {"server_isplinkurl", "https://isp.example/?a=1&b=2"},
                   {"server_uptime", "3700"},
                   {"clients_current", "3"},
                   {"clients_maximum", "12"},
                   {"server_password", "1"}};
  // The server name tries script injection and the link URL uses a non-web scheme. The page must
  // escape the former and drop the latter, while keeping the https ISP link with its '&' escaped.
  const std::string html = ServerListHtml({server});
  EXPECT_EQ(html.find("<script>"), std::string::npos);
  EXPECT_NE(html.find("&lt;script&gt;x&lt;/script&gt;"), std::string::npos);
  EXPECT_EQ(html.find("javascript:"), std::string::npos);  // no link but to the web
  EXPECT_NE(html.find("<a href=\"https://isp.example/?a=1&amp;b=2\""), std::string::npos);
  EXPECT_NE(html.find("<td>203.0.113.7:8767</td><td>3 / 12</td>"), std::string::npos);
  // An uptime of 3700 s shows as whole hours and minutes: 3600 s is 1 h, and the remaining 100 s
  // round down to 1 min.
  EXPECT_NE(html.find("<td>1 h 1 min</td>"), std::string::npos);

  server.AnnouncedMicros = 1'000'000;
  // The age in the JSON is (31,000,000 - 1,000,000) / 1,000,000 = 30 seconds. The JSON carries the
  // name raw and escapes only what JSON itself requires.
  const std::string json = ServerListJson({server}, 31'000'000);
  EXPECT_NE(json.find("\"address\": \"203.0.113.7\", \"port\": 8767, \"name\": "
                      "\"<script>x</script>\""),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("\"password\": true"), std::string::npos);
  EXPECT_NE(json.find("\"clients\": 3, \"max_clients\": 12"), std::string::npos);
  EXPECT_NE(json.find("\"seconds_since_announcement\": 30}"), std::string::npos);
  EXPECT_EQ(ServerListJson({}, 0), "[]\n");
}

}  // namespace
}  // namespace halvane
