// The real halvane-server killed with SIGKILL at random moments while an
// administrator changes registered channels, stored channel privileges and
// accounts. After every kill the file must load (the loader's damage checks
// never fire) and hold every change that was confirmed more than one second
// before the kill; changes of the last second may be there or not.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "channels/channels.h"
#include "client/client_session.h"
#include "client/requests.h"
#include "common/text.h"
#include "harness/server_process.h"
#include "persistence/free_base.h"
#include "persistence/user_store.h"
#include "protocol/channel_messages.h"
#include "protocol/login_messages.h"
#include "protocol/message.h"
#include "protocol/player_messages.h"
#include "support/child_process.h"

namespace halvane {
namespace {

using TClock = std::chrono::steady_clock;
using TMatch = std::function<bool(const TPacket&)>;

constexpr char kServerKey[] = "server_cfg Default";
constexpr int kKills = 20;
constexpr auto kBound = std::chrono::seconds(1);
constexpr uint16_t kAutoOperator = 8;

template <class M>
TMatch Confirmation(std::function<bool(const M&)> holds) {
  return [holds = std::move(holds)](const TPacket& p) {
    TDecoded<M> m = Decode<M>(p);
    return m && holds(*m);
  };
}

// What the file holds of the server: registered top-level channels with
// their topics and the administrator's stored privileges, and accounts.
struct TStored {
  std::map<std::string, std::string> Topics;
  std::map<std::string, uint16_t> AdminPrivileges;
  std::set<std::string> Accounts;
};

// Reads server.db as the server's start would. Fails the test when the
// loader refuses the file.
TStored ReadStored(const std::string& path) {
  TStored stored;
  TFreeBase db;
  db.SetFileName(path);
  db.SetOpenFlag(TFBOpenFlag::ReadOnly);
  db.SetActive(true);
  EXPECT_EQ(db.LastError(), 0) << db.FailureCause();
  if (db.LastError() != 0) return stored;
  TChannels channels(kServerKey, &db);
  channels.LockChannels();
  channels.LoadChannels();
  for (const auto& c : channels.List()) {
    if (c->Parent != -1 || (c->Flags & kChannelUnregistered)) continue;
    stored.Topics[c->Name.str()] = c->Topic.str();
    stored.AdminPrivileges[c->Name.str()] = channels.GetUserPrivileges(c->Id, "admin");
  }
  channels.UnlockChannels();
  for (const TClientObject& account : ListUsers(db, kServerKey)) {
    stored.Accounts.insert(account.LogInName.str());
  }
  return stored;
}

// One confirmed change and what the file must show for it.
struct TChange {
  std::string What;
  TClock::time_point Confirmed;
  std::function<bool(const TStored&)> Holds;
};

class CrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TServerProcessOptions options;
    options.Executable = testing::ServerExecutable();
    options.MaxUsers = 64;
    server_ = std::make_unique<TServerProcess>(options);
    ASSERT_TRUE(server_->Start()) << server_->Error();
    admin_password_ = server_->AdminPassword();
    ASSERT_FALSE(admin_password_.empty());
  }

  std::unique_ptr<TClientSession> Connect(const std::string& nick, const std::string& login,
                                          const std::string& password) {
    auto session = std::make_unique<TClientSession>();
    TSessionConfig config;
    config.Port = server_->Port();
    config.Login.NickName = nick;
    config.Login.LogInName = login;
    config.Login.Password = password;
    session->Connect(config);
    return session;
  }

  // Sends a request and answers whether the server confirmed it.
  static bool Confirmed(TClientSession& session, PacketPtr request, const TMatch& confirms) {
    return session.Request(std::move(request), confirms).Error == 0;
  }

  std::unique_ptr<TServerProcess> server_;
  std::string admin_password_;
  std::mt19937 random_{std::random_device{}()};
};

TEST_F(CrashTest, NoConfirmedChangeOlderThanASecondIsLostToSigkill) {
  const std::string db_path = server_->Dir() + "/server.db";
  TStored baseline = ReadStored(db_path);
  int checked = 0;  // changes that were old enough to be checked
  int counter = 0;

  for (int kill = 1; kill <= kKills; ++kill) {
    SCOPED_TRACE("kill " + std::to_string(kill));
    auto admin = Connect("admin", "admin", admin_password_);
    const uint32_t me = admin->PlayerId();
    std::vector<TChange> changes;
    // Each stored item is changed at most once per run, so that the file
    // either shows its old or its new state.
    std::set<std::string> touched;
    auto untouched = [&](const auto& items) -> std::string {
      std::vector<std::string> left;
      for (const auto& item : items) {
        std::string name;
        if constexpr (std::is_same_v<std::decay_t<decltype(item)>, std::string>) {
          name = item;
        } else {
          name = item.first;
        }
        if (!touched.count(name) && name != "Default" && name != "admin") left.push_back(name);
      }
      if (left.empty()) return "";
      return left[random_() % left.size()];
    };
    auto channel_id = [&](const std::string& name) -> uint32_t {
      const TChannelInfo* c = admin->View().FindChannelByName(name);
      return c ? c->Id : 0;
    };

    // A moment somewhere in the next 0.2 to 1.6 seconds: some runs end
    // before any of their changes is a second old, most after.
    const auto start = TClock::now();
    const auto kill_at =
        start + std::chrono::milliseconds(200 + static_cast<int>(random_() % 1400));
    while (TClock::now() < kill_at) {
      const std::string tag = std::to_string(++counter);
      switch (random_() % 6) {
        case 0: {  // a new registered channel
          TChannelInfo channel;
          channel.Name = "Keep" + tag;
          channel.Topic = "topic " + tag;
          channel.MaxUsers = 20;
          const std::string name = channel.Name;
          ASSERT_TRUE(Confirmed(*admin, CreateChannelRequest(me, channel, ""),
                                Confirmation<TChannelCreated>([&](const TChannelCreated& m) {
                                  return m.By == me && m.Channel.Name == name;
                                })));
          touched.insert(name);
          changes.push_back({"create channel " + name, TClock::now(), [=](const TStored& s) {
                               auto it = s.Topics.find(name);
                               return it != s.Topics.end() && it->second == "topic " + tag;
                             }});
          break;
        }
        case 1: {  // a new topic
          const std::string name = untouched(baseline.Topics);
          if (name.empty()) break;
          const uint32_t id = channel_id(name);
          ASSERT_NE(id, 0u) << name;
          const std::string topic = "changed " + tag;
          ASSERT_TRUE(
              Confirmed(*admin, ChannelTextRequest(me, proto::kSetChannelTopic, id, topic),
                        Confirmation<TChannelTextChanged>([&](const TChannelTextChanged& m) {
                          return m.Code == proto::kChannelTopicChanged && m.ChannelId == id;
                        })));
          touched.insert(name);
          changes.push_back({"topic of " + name, TClock::now(), [=](const TStored& s) {
                               auto it = s.Topics.find(name);
                               return it != s.Topics.end() && it->second == topic;
                             }});
          break;
        }
        case 2: {  // a channel deleted
          const std::string name = untouched(baseline.Topics);
          if (name.empty()) break;
          const uint32_t id = channel_id(name);
          ASSERT_NE(id, 0u) << name;
          ASSERT_TRUE(Confirmed(*admin, DeleteChannelRequest(me, id),
                                Confirmation<TChannelDeleted>([&](const TChannelDeleted& m) {
                                  return static_cast<uint32_t>(m.ChannelId) == id;
                                })));
          touched.insert(name);
          changes.push_back({"delete channel " + name, TClock::now(),
                             [=](const TStored& s) { return !s.Topics.count(name); }});
          break;
        }
        case 3: {  // a stored channel privilege: AutoOperator for the administrator
          const std::string name = untouched(baseline.Topics);
          if (name.empty()) break;
          const uint32_t id = channel_id(name);
          ASSERT_NE(id, 0u) << name;
          touched.insert(name);  // the administrator sits in it: not deleted this run
          ASSERT_TRUE(
              Confirmed(*admin, SwitchChannelRequest(me, id, ""),
                        Confirmation<TPlayerSwitchedChannel>([&](const TPlayerSwitchedChannel& m) {
                          return m.PlayerId == me && m.NewChannelId == id;
                        })));
          const bool has = baseline.AdminPrivileges[name] & kAutoOperator;
          const uint8_t action = has ? proto::kRevokedByPlayer : proto::kGrantedByPlayer;
          ASSERT_TRUE(Confirmed(*admin,
                                PrivilegeRequest(me, proto::kSetChannelPrivilege, me, action, 3),
                                Confirmation<TPrivilegeChanged>([&](const TPrivilegeChanged& m) {
                                  return m.Code == proto::kChannelPrivilegeChanged &&
                                         m.PlayerId == me && m.Bit == 3 && m.Action == action;
                                })));
          changes.push_back({std::string(has ? "revoke" : "grant") + " AutoOperator in " + name,
                             TClock::now(), [=](const TStored& s) {
                               auto it = s.AdminPrivileges.find(name);
                               return it != s.AdminPrivileges.end() &&
                                      ((it->second & kAutoOperator) != 0) == !has;
                             }});
          break;
        }
        case 4: {  // a new account
          const std::string login = "user" + tag;
          ASSERT_TRUE(Confirmed(*admin, CreateAccountRequest(me, login, "pw" + tag, false),
                                Confirmation<THeaderOnly>([](const THeaderOnly& m) {
                                  return m.Code == proto::kAccountCreated;
                                })));
          touched.insert(login);
          changes.push_back({"create account " + login, TClock::now(),
                             [=](const TStored& s) { return s.Accounts.count(login) > 0; }});
          break;
        }
        case 5: {  // an account deleted: its owner logs in, the administrator
                   // takes its registration away
          const std::string login = untouched(baseline.Accounts);
          if (login.empty()) break;
          touched.insert(login);
          auto owner = Connect(login, login, "pw" + login.substr(4));
          const uint32_t id = owner->PlayerId();
          ASSERT_TRUE(Confirmed(
              *admin,
              PrivilegeRequest(me, proto::kSetPlayerPrivilege, id, proto::kRevokedByPlayer, 2),
              Confirmation<TPrivilegeChanged>([&](const TPrivilegeChanged& m) {
                return m.Code == proto::kPlayerPrivilegeChanged && m.PlayerId == id && m.Bit == 2;
              })));
          changes.push_back({"delete account " + login, TClock::now(),
                             [=](const TStored& s) { return !s.Accounts.count(login); }});
          owner->Logout();
          break;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(random_() % 25));
    }

    const auto killed_at = TClock::now();
    ::kill(server_->Pid(), SIGKILL);
    // Reaped by Stop: the process is gone, so it answers at once.
    server_->Stop(std::chrono::seconds(5));
    admin.reset();

    const TStored stored = ReadStored(db_path);
    for (const TChange& change : changes) {
      if (killed_at - change.Confirmed < kBound) continue;
      ++checked;
      EXPECT_TRUE(change.Holds(stored))
          << change.What << " confirmed "
          << std::chrono::duration_cast<std::chrono::milliseconds>(killed_at - change.Confirmed)
                 .count()
          << " ms before the kill is not in the file";
    }
    // What earlier runs left and this one did not touch is still there.
    for (const auto& [name, topic] : baseline.Topics) {
      if (touched.count(name)) continue;
      EXPECT_EQ(stored.Topics.count(name) ? stored.Topics.at(name) : "(gone)", topic) << name;
    }
    for (const std::string& login : baseline.Accounts) {
      if (!touched.count(login)) {
        EXPECT_TRUE(stored.Accounts.count(login)) << login;
      }
    }
    if (HasFailure()) break;
    baseline = stored;
    ASSERT_TRUE(server_->Start()) << server_->Error();
  }
  // Most runs last long enough for some of their changes to be checked (on
  // an idle machine about a hundred in all).
  std::printf("%d changes were a second old at their kill and checked\n", checked);
  EXPECT_GT(checked, 20);
}

}  // namespace
}  // namespace halvane
