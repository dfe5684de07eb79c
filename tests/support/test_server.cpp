/*
 * Wraps a TTestHost holding one virtual server. The constructor turns TServerOptions into
 * server.ini lines, including one allow flag per codec, writes them and starts the server. Port
 * reads the UDP port the server actually bound, and NewClient, Join and JoinPlayer connect voice
 * clients to it over loopback. AddAccount stores an account in the host's database under the
 * server's key.
 */
#include "support/test_server.h"

#include <gtest/gtest.h>

#include "persistence/user_store.h"
#include "protocol/codecs.h"
#include "transport/udp_endpoint.h"

namespace halvane::testing {

TTestServer::TTestServer(TServerOptions options) {
  // The clock goes into the host context before Start, since the server object is built from that
  // context.
  host_.host.Clock = options.Clock;
  std::vector<std::pair<std::string, std::string>> lines = {
      {"ServerType", std::to_string(options.ServerType)},
      {"ServerFlags", std::to_string(options.ServerFlags)},
      {"ServerMaxUsers", std::to_string(options.ServerMaxUsers)},
      {"ServerPassword", options.ServerPassword}};
  for (const TCodecInfo& codec : kCodecs) {
    // Each codec's ini key gets "1" or "0" from AllowCodec, indexed by the codec's number, so
    // every number must be below kCodecCount.
    lines.emplace_back(codec.IniKey, options.AllowCodec[codec.Number] ? "1" : "0");
  }
  host_.Configure(options.ConfigName, lines);
  server_ = host_.Start(options.ConfigName);
  EXPECT_NE(server_, nullptr) << "the test server did not start";
}

TTestServer::~TTestServer() = default;

uint16_t TTestServer::Port() {
  // The section leaves the port at 0, so the real port is known only from the bound endpoint.
  return RecordOf(*server_).UDPEndpoint->LocalPort();
}

std::unique_ptr<TVoiceClient> TTestServer::NewClient() {
  auto client = std::make_unique<TVoiceClient>();
  EXPECT_TRUE(client->Open("127.0.0.1", Port(), "127.0.0.1"));
  return client;
}

std::unique_ptr<TVoiceClient> TTestServer::Join(const std::string& nick, const std::string& channel,
                                                const std::string& login_name,
                                                const std::string& password) {
  // Joins with no subchannel.
  return JoinPlayer(Port(), nick, channel, "", login_name, password);
}

std::unique_ptr<TVoiceClient> JoinPlayer(uint16_t port, const std::string& nick,
                                         const std::string& channel, const std::string& subchannel,
                                         const std::string& login_name,
                                         const std::string& password) {
  auto client = std::make_unique<TVoiceClient>();
  EXPECT_TRUE(client->Open("127.0.0.1", port, "127.0.0.1"));
  TClientLogin login;
  login.NickName = nick;
  login.LogInName = login_name;
  login.Password = password;
  auto answer = client->Login(login);
  EXPECT_TRUE(answer.has_value()) << nick << ": no login reply";
  if (answer) {
    // A Result of 1 is the accepted login; it is only checked when a reply arrived, since an empty
    // optional cannot be dereferenced.
    EXPECT_EQ(answer->Result, 1) << nick << ": login refused";
  }
  // Join reports whether the server's LoginEnd arrived.
  EXPECT_TRUE(client->Join(channel, subchannel)) << nick << ": no LoginEnd";
  // A zero wait drains only the packets already received, the join lists among them, so the test's
  // own reads start from an empty inbox.
  client->TakeAllAfter(std::chrono::milliseconds(0));
  return client;
}

TClientObject TestAccount(const std::string& login, const std::string& password,
                          uint16_t privileges) {
  TClientObject account;
  account.LogInName = login;
  account.LogInPassWord = password;
  account.NickName = login;
  account.PlayerPrivileges = privileges;
  account.RegisteredBy = "test";
  return account;
}

void TTestServer::AddAccount(const std::string& login, const std::string& password,
                             uint16_t privileges) {
  // The server's key goes with the account, tying it to this server's records in the shared
  // database.
  EXPECT_TRUE(
      AddUser(host_.db, TestAccount(login, password, privileges), RecordOf(*server_).ServerKey));
}

}  // namespace halvane::testing
