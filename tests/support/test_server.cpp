#include "support/test_server.h"

#include <gtest/gtest.h>

#include <thread>

#include "channels/channels.h"
#include "persistence/user_store.h"
#include "transport/udp_endpoint.h"

namespace halvane::testing {

TTestServer::TTestServer(TServerOptions options) {
  db_.SetFileName(dir_.File("server.db"));
  db_.SetOpenFlag(TFBOpenFlag::CreateNotExists);
  db_.SetActive(true);
  host_.Servers = &list_;
  host_.Database = &db_;
  host_.ConfigPath = dir_.File("server.ini");
  host_.BoundToIp = "127.0.0.1";
  host_.Clock = options.Clock;

  TIniFile ini(host_.ConfigPath);
  const std::string& section = options.ConfigName;
  ini.WriteInteger(section, "ServerType", options.ServerType);
  ini.WriteInteger(section, "ServerFlags", options.ServerFlags);
  ini.WriteInteger(section, "ServerMaxUsers", options.ServerMaxUsers);
  ini.WriteString(section, "ServerPassword", options.ServerPassword);
  ini.WriteInteger(section, "ServerUDPPort", 0);  // an ephemeral port
  const char* codec_keys[] = {"AllowCodecCelp51", "AllowCodecCelp63", "AllowCodecGSM148",
                              "AllowCodecGSM164", "AllowCodecWindowsCELP52"};
  for (size_t codec = 0; codec < 5; ++codec) {
    ini.WriteBool(section, codec_keys[codec], options.AllowCodec[codec]);
  }
  ini.Flush();
  server_ = list_.StartNewServer(std::make_unique<TServerObject>(host_), section, -1, nullptr);
  EXPECT_NE(server_, nullptr) << "the test server did not start";
  // The listener loads the channels as its first act; tests start after it.
  if (server_ != nullptr) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
      TChannels& channels = *server_->Record().Channels;
      channels.LockChannels();
      bool loaded = !channels.List().empty();
      channels.UnlockChannels();
      if (loaded) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
}

TTestServer::~TTestServer() {
  list_.StopServer("");
}

uint16_t TTestServer::Port() {
  return server_->Record().UDPEndpoint->LocalPort();
}

std::unique_ptr<TVoiceClient> TTestServer::NewClient() {
  auto client = std::make_unique<TVoiceClient>();
  EXPECT_TRUE(client->Open("127.0.0.1", Port(), "127.0.0.1"));
  return client;
}

std::unique_ptr<TVoiceClient> TTestServer::Join(const std::string& nick, const std::string& channel,
                                                const std::string& login_name,
                                                const std::string& password) {
  auto client = NewClient();
  TClientLogin login;
  login.NickName = nick;
  login.LogInName = login_name;
  login.Password = password;
  auto answer = client->Login(login);
  EXPECT_TRUE(answer.has_value()) << nick << ": no login reply";
  if (answer) {
    EXPECT_EQ(answer->Result, 1) << nick << ": login refused";
  }
  EXPECT_TRUE(client->Join(channel)) << nick << ": no LoginEnd";
  client->TakeAllAfter(std::chrono::milliseconds(0));
  return client;
}

void TTestServer::AddAccount(const std::string& login, const std::string& password,
                             uint16_t privileges) {
  TClientObject account;
  account.LogInName = login;
  account.LogInPassWord = password;
  account.NickName = login;
  account.PlayerPrivileges = privileges;
  account.RegisteredBy = "test";
  EXPECT_TRUE(AddUser(db_, account, server_->Record().ServerKey));
}

}  // namespace halvane::testing
