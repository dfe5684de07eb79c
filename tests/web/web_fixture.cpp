#include "web_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "persistence/user_store.h"
#include "players/client_object.h"

namespace halvane::testing {

TWebFixture::TWebFixture() {
  settings.ConfigPath = host.host.ConfigPath;
  settings.BoundToIp = "127.0.0.1";
  std::filesystem::create_directories(Docs());
}

TServerObject* TWebFixture::Server(const std::string& name,
                                   const std::vector<std::pair<std::string, std::string>>& lines) {
  host.Configure(name, lines);
  TServerObject* server = host.Start(name);
  EXPECT_TRUE(server) << name;
  return server;
}

void TWebFixture::Account(const std::string& server, const std::string& login,
                          const std::string& password, uint16_t privileges) {
  TClientObject account;
  account.LogInName = login;
  account.LogInPassWord = password;
  account.NickName = login + " nick";
  account.PlayerPrivileges = privileges;
  // ASSERT_TRUE inside a void helper returns only from this helper, so the calling test goes on
  // after a failed AddUser, but gtest still records the failure.
  ASSERT_TRUE(AddUser(host.db, account, server)) << login;
}

void TWebFixture::Page(const std::string& relative, const std::string& content) {
  const std::filesystem::path path = std::filesystem::path(Docs()) / relative;
  std::filesystem::create_directories(path.parent_path());
  WriteFile(path.string(), content);
}

}  // namespace halvane::testing
