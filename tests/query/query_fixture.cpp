/*
 * Sets up each query test. It writes two virtual servers into the host's config and lists them in
 * [Servers] under keys "0" and "1", starts both, stores the admin account, and only then starts
 * the query port on an ephemeral port of 127.0.0.1. The helpers then open client connections to
 * that port, and FailedLogin moves the shared manual clock so a refused login's reply arrives.
 */
#include "query/query_fixture.h"

#include "common/ini_file.h"
#include "persistence/user_store.h"
#include "support/child_process.h"
#include "support/test_server.h"

namespace halvane::testing {

void QueryTest::SetUp() {
  port_one_ = FreeUdpPort();
  port_two_ = FreeUdpPort();
  host_.Configure("server_cfg One", {{"ServerUDPPort", std::to_string(port_one_)}});
  host_.Configure("server_cfg Two", {{"ServerUDPPort", std::to_string(port_two_)}});
  {
    auto ini = TIniFile::Open(host_.host.ConfigPath);
    ASSERT_TRUE(ini);
    // Using keys "0" and "1" leaves "2" as the first free key, which the addserver test relies on.
    ini->WriteString("Servers", "0", "server_cfg One");
    ini->WriteString("Servers", "1", "server_cfg Two");
    ASSERT_TRUE(ini->Flush());
  }
  ASSERT_NE(host_.Start("server_cfg One"), nullptr);
  ASSERT_NE(host_.Start("server_cfg Two"), nullptr);

  TClientObject admin;
  admin.LogInName = "admin";
  admin.LogInPassWord = "secret";
  // These rights are what the admin test shows as 9, the value that allows a query login.
  admin.PlayerPrivileges = kServerAdmin | kSuperServerAdmin;
  admin.RegisteredBy = "Server";
  ASSERT_TRUE(AddUser(host_.db, admin, "server_cfg One"));

  // Port 0 makes the service take an ephemeral port; tests read it back through Port().
  settings_.TCPQueryPort = 0;
  settings_.BoundToIp = "127.0.0.1";
  StartQuery();
}

void QueryTest::TearDown() {
  query_.reset();
}

void QueryTest::StartQuery(TQueryOptions options) {
  // The old service is destroyed before the new one is made, so two listeners never exist at once.
  query_.reset();
  // Every service started here uses the fixture's manual clock; this overrides any clock the
  // caller passed in.
  options.Clock = &clock_;
  query_ = std::make_unique<TTCPQuery>(Context(), options);
  ASSERT_TRUE(query_->Active());
}

TQueryClient QueryTest::Connect(const char* from) {
  TQueryClient client;
  EXPECT_TRUE(client.Connect(query_->Port(), true, from));
  return client;
}

TQueryClient QueryTest::Admin() {
  TQueryClient client = Connect();
  EXPECT_EQ(client.Exchange("login admin secret"), "OK\r\n");
  return client;
}

// Each round moves the test clock on by a full second and then waits 50 ms of real time for the
// reply. With the 1000 ms pause, the first round is enough. An empty string means a failed send,
// or no reply before the real deadline of kTimeout.
std::string QueryTest::FailedLogin(TQueryClient& client, const std::string& line) {
  if (!client.Send(line)) return {};
  const auto deadline = std::chrono::steady_clock::now() + TQueryClient::kTimeout;
  while (std::chrono::steady_clock::now() < deadline) {
    clock_.AdvanceMs(1000);
    std::string reply = client.ReadLine(std::chrono::milliseconds(50));
    if (!reply.empty()) return reply;
  }
  return {};
}

std::unique_ptr<TVoiceClient> QueryTest::Player(uint16_t port, const std::string& nick,
                                                const std::string& login,
                                                const std::string& password) {
  return JoinPlayer(port, nick, "", "", login, password);
}

}  // namespace halvane::testing
