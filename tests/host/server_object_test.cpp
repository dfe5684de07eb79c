// Virtual servers in-process: start, stop, restart, settings and the
// channels that survive a restart.
#include "host/server_object.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "channels/channels.h"
#include "common/ini_file.h"
#include "host/server_list.h"
#include "host/settings_change.h"
#include "persistence/free_base.h"
#include "support/child_process.h"
#include "support/recording_log.h"
#include "support/temp_dir.h"
#include "support/test_host.h"
#include "support/voice_wire.h"
#include "support/wait_until.h"
#include "transport/udp_endpoint.h"

namespace halvane {
namespace {

using testing::TempDir;

size_t ThreadCount() {
  size_t n = 0;
  if (DIR* dir = ::opendir("/proc/self/task")) {
    while (dirent* entry = ::readdir(dir)) n += entry->d_name[0] != '.';
    ::closedir(dir);
  }
  return n;
}

using THost = testing::TTestHost;

uint16_t PortOf(TServerObject& server) {
  return testing::RecordOf(server).UDPEndpoint->LocalPort();
}

// A system limit from /proc/sys/net/core; 0 when unreadable.
long CoreLimit(const char* name) {
  std::ifstream file(std::string("/proc/sys/net/core/") + name);
  long value = 0;
  return file >> value ? value : 0;
}

// The voice socket takes bursts for many players: it asks for large receive
// and send buffers, and the log names a buffer that the system capped.
TEST(ServerObject, VoiceSocketAsksForBurstSizedBuffers) {
  const long rmem_max = CoreLimit("rmem_max"), wmem_max = CoreLimit("wmem_max");
  if (rmem_max <= 0 || wmem_max <= 0) GTEST_SKIP() << "net.core limits not readable";
  testing::TLogRecorder log;
  THost h;
  h.Configure("server_cfg A", {});
  TServerObject* server = h.Start("server_cfg A");
  ASSERT_NE(server, nullptr);
  const TUdpEndpoint& endpoint = *testing::RecordOf(*server).UDPEndpoint;
  constexpr long kRequest = TVoiceServer::kSocketBufferRequest;
  // Read back with getsockopt: Linux doubles what it grants.
  EXPECT_EQ(endpoint.ReceiveBufferBytes(), 2 * std::min(kRequest, rmem_max));
  EXPECT_EQ(endpoint.SendBufferBytes(), 2 * std::min(kRequest, wmem_max));
  size_t receive_capped = 0, send_capped = 0;
  for (const auto& line : log.Log().Lines()) {
    receive_capped += line.Message.find("capped the receive buffer") != std::string::npos &&
                      line.Message.find("net.core.rmem_max") != std::string::npos;
    send_capped += line.Message.find("capped the send buffer") != std::string::npos &&
                   line.Message.find("net.core.wmem_max") != std::string::npos;
  }
  EXPECT_EQ(receive_capped, rmem_max < kRequest ? 1u : 0u);
  EXPECT_EQ(send_capped, wmem_max < kRequest ? 1u : 0u);
}

TEST(ServerObject, SecondStartOfTheSameNameIsRefused) {
  testing::TLogRecorder recorder;
  THost h;
  h.Configure("server_cfg A", {});
  TServerObject* first = h.Start("server_cfg A");
  ASSERT_TRUE(first);
  const uint16_t port = PortOf(*first);
  EXPECT_EQ(h.Start("server_cfg A"), nullptr);
  EXPECT_TRUE(recorder.Log().Contains("unable to register server"));
  EXPECT_EQ(h.list.Count(), 1u);
  EXPECT_TRUE(first->Running());
  EXPECT_EQ(PortOf(*first), port);
}

TEST(ServerObject, TakenPortLeavesNoServerAndNoThread) {
  testing::TLogRecorder recorder;
  THost h;
  TUdpEndpoint squatter;
  ASSERT_TRUE(squatter.Open("127.0.0.1", 0, [](auto, auto&, auto) {}));
  h.Configure("server_cfg A", {{"ServerUDPPort", std::to_string(squatter.LocalPort())}});
  const size_t threads = ThreadCount();
  EXPECT_EQ(h.Start("server_cfg A"), nullptr);
  EXPECT_TRUE(recorder.Log().Contains("can not initialise udp communication with port " +
                                      std::to_string(squatter.LocalPort())));
  EXPECT_EQ(h.list.Count(), 0u);
  EXPECT_EQ(h.list.FindServer("server_cfg A"), nullptr);
  EXPECT_EQ(ThreadCount(), threads);
}

TEST(ServerObject, SettingsReadCutClampedAndWrittenBack) {
  testing::TLogRecorder recorder;
  THost h;
  h.Configure("server_cfg A", {{"ServerName", std::string(40, 'n')},
                               {"ServerMaxUsers", "70000"},
                               {"ServerType", "9"},
                               {"ServerPassword", "pw"}});
  h.Configure("server_cfg B", {{"ServerMaxUsers", "-5"}});
  h.Configure("server_cfg C", {{"ServerMaxUsers", "0"}});
  TServerObject* a = h.Start("server_cfg A");
  TServerObject* b = h.Start("server_cfg B");
  TServerObject* c = h.Start("server_cfg C");
  ASSERT_TRUE(a && b && c);
  auto s = a->Voice().Settings();
  EXPECT_EQ(s->ServerName.str(), std::string(29, 'n'));
  EXPECT_EQ(s->ServerMaxUsers, 65535);
  EXPECT_EQ(s->ServerType, 1 | 4);  // 8 cleared, 4 set, in memory only
  EXPECT_EQ(s->ServerPassword, "pw");
  EXPECT_EQ(b->Voice().Settings()->ServerMaxUsers, 0);
  EXPECT_EQ(c->Voice().Settings()->ServerMaxUsers, 0);
  bool warned = false;
  for (auto& line : recorder.Log().Lines()) {
    warned = warned ||
             (line.Type == lmtWarning && line.Message.find("ServerMaxUsers") != std::string::npos);
  }
  EXPECT_TRUE(warned);

  auto ini = TIniFile::Open(h.host.ConfigPath);
  EXPECT_EQ(ini->ReadString("server_cfg A", "ServerName", ""), std::string(29, 'n'));
  EXPECT_EQ(ini->ReadInteger("server_cfg A", "ServerMaxUsers", 0), 65535);
  EXPECT_EQ(ini->ReadInteger("server_cfg A", "ServerType", 0), 9);  // the file keeps its value
  EXPECT_EQ(
      ini->ReadSection("server_cfg A"),
      (std::vector<std::string>{"ServerUDPPort", "ServerName", "ServerMaxUsers", "ServerType",
                                "ServerPassword", "ServerWelcomeMessage", "ServerFlags",
                                "AllowCodecCelp51", "AllowCodecCelp63", "AllowCodecGSM148",
                                "AllowCodecGSM164", "AllowCodecWindowsCELP52", "WebPost_LinkURL"}));
  EXPECT_TRUE(recorder.Log().Contains("Starting server with port: 0"));

  // A later save, after an administrator's change, keeps it as well.
  ASSERT_TRUE(a->SaveConfig(nullptr));
  EXPECT_EQ(TIniFile::Open(h.host.ConfigPath)->ReadInteger("server_cfg A", "ServerType", 0), 9);
}

TEST(ServerSettings, AChangeIsCheckedSavedOrUndoneWholeAndThenRestarts) {
  THost h;
  h.Configure("server_cfg A", {{"ServerName", "Alpha"}, {"ServerType", "9"}});
  TServerObject* a = h.Start("server_cfg A");
  ASSERT_TRUE(a);
  const std::string path = h.host.ConfigPath;
  const std::string before = testing::ReadFile(path);
  const TDateTime started = testing::RecordOf(*a).StartTime;

  // A control character is refused before anything changes.
  TSettingsChangeResult result = ChangeServerSettings(
      h.list, "server_cfg A", [](TServerSettings& s) { s.ServerWelcomeMessage = "a\nb"; });
  EXPECT_EQ(result.Outcome, TSettingsChange::scRefused);
  EXPECT_EQ(result.Setting, "ServerWelcomeMessage");
  EXPECT_EQ(ChangeServerSettings(h.list, "server_cfg gone", [](TServerSettings&) {}).Outcome,
            TSettingsChange::scNoServer);

  // A file that cannot be written: the settings in memory, and the type the
  // file keeps, are as before, and the server was not restarted.
  const std::string blocker = path + ".tmp." + std::to_string(::getpid());
  ASSERT_TRUE(std::filesystem::create_directory(blocker));
  result = ChangeServerSettings(
      h.list, "server_cfg A",
      [](TServerSettings& s) {
        s.ServerName = "Unsaved";
        s.ServerType = 6;
      },
      true);
  std::filesystem::remove(blocker);
  EXPECT_EQ(result.Outcome, TSettingsChange::scNotSaved);
  EXPECT_EQ(a->Voice().Settings()->ServerName.str(), "Alpha");
  EXPECT_EQ(a->Voice().Settings()->ServerType, 1 | 4);
  EXPECT_EQ(testing::RecordOf(*a).StartTime, started);
  EXPECT_EQ(testing::ReadFile(path), before);

  result = ChangeServerSettings(h.list, "server_cfg A",
                                [](TServerSettings& s) { s.ServerName = "Saved"; });
  EXPECT_EQ(result.Outcome, TSettingsChange::scChanged);
  EXPECT_GT(testing::RecordOf(*h.list.FindServer("server_cfg A")).StartTime, started);  // restarted
  auto ini = TIniFile::Open(path);
  EXPECT_EQ(ini->ReadString("server_cfg A", "ServerName", ""), "Saved");
  EXPECT_EQ(ini->ReadInteger("server_cfg A", "ServerType", 0), 9);
}

TEST(ServerObject, DefaultCodecFromTheAllowedCodecs) {
  struct Case {
    std::array<bool, 5> allowed;  // CELP 5.1, CELP 6.3, GSM 14.8, GSM 16.4, Windows CELP 5.2
    uint32_t expected;
  };
  const Case cases[] = {
      {{true, false, false, false, true}, 4},  {{true, true, true, true, true}, 3},
      {{true, true, true, false, true}, 2},    {{true, true, false, false, true}, 1},
      {{true, false, false, false, false}, 0}, {{false, false, false, false, false}, 0},
  };
  const char* keys[] = {"AllowCodecCelp51", "AllowCodecCelp63", "AllowCodecGSM148",
                        "AllowCodecGSM164", "AllowCodecWindowsCELP52"};
  for (const Case& c : cases) {
    THost h;
    std::vector<std::pair<std::string, std::string>> lines;
    for (size_t i = 0; i < 5; ++i) lines.emplace_back(keys[i], c.allowed[i] ? "1" : "0");
    h.Configure("server_cfg A", lines);
    TServerObject* server = h.Start("server_cfg A");
    ASSERT_TRUE(server);
    EXPECT_EQ(testing::RecordOf(*server).Channels->DefaultCodec, c.expected);
  }
}

TEST(ServerList, RestartRereadsEverySectionAndDropsFailures) {
  THost h;
  h.Configure("server_cfg A", {{"ServerName", "Alpha"}});
  h.Configure("server_cfg B", {{"ServerName", "Beta"}});
  TServerObject* a = h.Start("server_cfg A");
  TServerObject* b = h.Start("server_cfg B");
  ASSERT_TRUE(a && b);
  h.Configure("server_cfg A", {{"ServerName", "Alpha 2"}});
  h.Configure("server_cfg B", {{"ServerName", "Beta 2"}});
  h.list.RestartServer("");
  EXPECT_EQ(a->Voice().Settings()->ServerName, "Alpha 2");
  EXPECT_EQ(b->Voice().Settings()->ServerName, "Beta 2");
  auto names = h.list.GetServerList();
  ASSERT_EQ(names.size(), 2u);

  // Only the named one: B is restarted onto a taken port and leaves the list.
  TUdpEndpoint squatter;
  ASSERT_TRUE(squatter.Open("127.0.0.1", 0, [](auto, auto&, auto) {}));
  h.Configure("server_cfg B", {{"ServerUDPPort", std::to_string(squatter.LocalPort())}});
  h.Configure("server_cfg A", {{"ServerName", "Alpha 3"}});
  h.list.RestartServer("server_cfg B");
  EXPECT_EQ(h.list.FindServer("server_cfg B"), nullptr);
  EXPECT_EQ(h.list.Count(), 1u);
  EXPECT_EQ(a->Voice().Settings()->ServerName, "Alpha 2");  // untouched
  h.list.StopServer("server_cfg A");
  EXPECT_EQ(h.list.Count(), 0u);
}

TEST(ServerList, ARestartIsOneStepForEveryOtherUserOfTheList) {
  // The list lock is held from the stop to the new start, so a thread that
  // looks the server up meanwhile waits and then finds it listed again; it
  // never sees the list without it.
  THost h;
  h.Configure("server_cfg A", {});
  ASSERT_TRUE(h.Start("server_cfg A"));
  std::atomic<bool> done{false};
  std::atomic<int> looks{0}, misses{0};
  std::thread watcher([&] {
    while (!done) {
      if (h.list.FindServer("server_cfg A") == nullptr || h.list.Count() != 1) ++misses;
      ++looks;
    }
  });
  ASSERT_TRUE(testing::WaitUntil([&] { return looks > 0; }));
  for (int i = 0; i < 5; ++i) h.list.RestartServer("server_cfg A");
  const int before = looks;
  ASSERT_TRUE(testing::WaitUntil([&] { return looks > before; }));
  done = true;
  watcher.join();
  EXPECT_EQ(misses, 0);
  EXPECT_TRUE(h.list.FindServer("server_cfg A")->Running());
}

TEST(ServerObject, StopTellsEveryPlayerBeforeTheEndpointCloses) {
  THost h;
  h.Configure("server_cfg A", {});
  TServerObject* server = h.Start("server_cfg A");
  ASSERT_TRUE(server);
  std::vector<std::unique_ptr<TVoiceClient>> clients;
  for (int i = 0; i < 3; ++i) {
    auto client = std::make_unique<TVoiceClient>();
    ASSERT_TRUE(client->Open("127.0.0.1", PortOf(*server), "127.0.0.1"));
    TClientLogin login;
    login.NickName = "P" + std::to_string(i);
    ASSERT_EQ(client->Login(login)->Result, 1);
    ASSERT_TRUE(client->Join());
    clients.push_back(std::move(client));
  }
  h.list.StopServer("server_cfg A");
  for (auto& client : clients) {
    const uint32_t me = client->PlayerId();  // the match runs under the client's lock
    auto left = client->WaitFor(
        [&](const TPacket& p) { return testing::CodeOf(p) == 101 && testing::U32At(p, 24) == me; });
    ASSERT_TRUE(left);
    EXPECT_EQ(testing::U16At(*left, 28), 4);
  }
}

TEST(ServerList, StoppingEveryServerDrainsTheirPlayersTogether) {
  // Each server keeps a player who no longer answers, so each waits out its
  // whole drain window for the leave notice; one after the other, thirty of
  // them would need six seconds, past the shutdown wait.
  THost h;
  std::vector<TServerObject*> servers;
  for (int i = 0; i < 30; ++i) {
    const std::string name = "server_cfg S" + std::to_string(i);
    h.Configure(name, {});
    servers.push_back(h.Start(name));
    ASSERT_TRUE(servers.back()) << name;
    TVoiceClient client;
    ASSERT_TRUE(client.Open("127.0.0.1", PortOf(*servers.back()), "127.0.0.1"));
    TClientLogin login;
    login.NickName = "Silent";
    ASSERT_EQ(client.Login(login)->Result, 1);
    ASSERT_TRUE(client.Join());
  }  // each client closes its socket at the end of its turn

  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(h.list.StopServer("", start + TServerObject::kStopWait));
  EXPECT_LT(std::chrono::steady_clock::now() - start, TServerObject::kStopWait);
  EXPECT_EQ(h.list.Count(), 0u);
}

TEST(ServerList, ManyIdleServersStopTogetherAndLeaveNoThread) {
  THost h;
  // A first thread lets the runtime start its own helpers (the sanitizers
  // have one) before the count is taken.
  std::thread([] {}).join();
  const size_t before = ThreadCount();
  constexpr int kServers = 60;
  for (int i = 0; i < kServers; ++i) h.Configure("server_cfg I" + std::to_string(i), {});
  for (int i = 0; i < kServers; ++i) ASSERT_TRUE(h.Start("server_cfg I" + std::to_string(i)));
  // A listener and a sender each; the host's shared pool receives for all.
  EXPECT_EQ(ThreadCount(), before + 2 * kServers);
  testing::TLogRecorder recorder;
  EXPECT_TRUE(h.list.StopServer("", std::chrono::steady_clock::now() + TServerObject::kStopWait));
  EXPECT_EQ(h.list.Count(), 0u);
  EXPECT_EQ(ThreadCount(), before);
  for (const auto& line : recorder.Log().Lines()) {
    EXPECT_EQ(line.Message.find("still running"), std::string::npos) << line.Message;
  }
}

TEST(ServerList, ServersStartedFromTheCallersFileLeaveTheWritingToIt) {
  THost h;
  h.Configure("server_cfg A", {{"ServerName", "Alpha"}});
  h.Configure("server_cfg B", {});
  auto ini = TIniFile::Open(h.host.ConfigPath);
  ASSERT_TRUE(ini);
  for (const char* name : {"server_cfg A", "server_cfg B"}) {
    ASSERT_TRUE(
        h.list.StartNewServer(std::make_unique<TServerObject>(h.host), name, -1, ini.get()));
  }
  // Every key is in the caller's file, none written to disk yet.
  EXPECT_EQ(ini->ReadString("server_cfg B", "ServerName", ""), "Halvane Server");
  EXPECT_EQ(TIniFile::Open(h.host.ConfigPath)->ReadString("server_cfg B", "ServerName", ""), "");
  ASSERT_TRUE(ini->Flush());
  auto reread = TIniFile::Open(h.host.ConfigPath);
  EXPECT_EQ(reread->ReadString("server_cfg A", "ServerName", ""), "Alpha");
  EXPECT_EQ(reread->ReadString("server_cfg B", "ServerName", ""), "Halvane Server");
  EXPECT_EQ(reread->ReadString("server_cfg B", "ServerFlags", ""), "2");
}

// Puts a channel straight into a running server's list; answers its id.
int32_t AddChannel(TChannels& channels, const std::string& name, int32_t parent, uint16_t flags,
                   uint16_t max_users = 0) REQUIRES(channels) {
  auto c = std::make_unique<TChannel>();
  c->Name = name;
  c->Parent = parent;
  c->Flags = flags;
  c->MaxUsers = max_users;
  return channels.AddChannel(std::move(c));
}

// The channel list as a client sees it at join: (id, flags, parent, name).
std::vector<std::tuple<uint32_t, uint16_t, int32_t, std::string>> JoinAndList(uint16_t port) {
  TVoiceClient client;
  EXPECT_TRUE(client.Open("127.0.0.1", port, "127.0.0.1"));
  TClientLogin login;
  login.NickName = "Lister";
  EXPECT_EQ(client.Login(login)->Result, 1);
  EXPECT_TRUE(client.Join());
  std::vector<std::tuple<uint32_t, uint16_t, int32_t, std::string>> list;
  for (auto& p : client.TakeAll()) {
    if (testing::CodeOf(*p) != 6) continue;
    for (uint32_t i = 0; i < testing::U32At(*p, 24); ++i) {
      const size_t at = 28 + 176 * i;
      list.emplace_back(testing::U32At(*p, at), testing::U16At(*p, at + 4),
                        static_cast<int32_t>(testing::U32At(*p, at + 8)),
                        testing::StrAt(*p, at + 12, 29));
    }
  }
  client.Logout();
  return list;
}

TEST(ServerObject, RegisteredChannelsAndPrivilegesSurviveARestart) {
  THost h;
  h.Configure("server_cfg A", {});
  TServerObject* server = h.Start("server_cfg A");
  ASSERT_TRUE(server);
  {
    TChannels& channels = *testing::RecordOf(*server).Channels;
    TChannelsLock lock(channels);
    auto add = [&](const std::string& name, int32_t parent, uint16_t flags)
                   REQUIRES(channels) { return AddChannel(channels, name, parent, flags, 10); };
    const int32_t b = add("b", -1, kChannelSubChannels);
    add("A", -1, 0);
    add("x", b, kChannelUnregistered);  // registered like its parent
    add("Temporary", -1, kChannelUnregistered);
    channels.SetUserPrivileges(b, "someone", kAutoOperator);
  }
  auto before = JoinAndList(PortOf(*server));
  ASSERT_EQ(before.size(), 5u);

  // Stop (saves the channels), close and reopen the database file, start again.
  h.list.StopServer("");
  h.db.SetActive(false);
  h.db.SetActive(true);
  ASSERT_EQ(h.db.LastError(), 0);
  server = h.Start("server_cfg A");
  ASSERT_TRUE(server);
  auto after = JoinAndList(PortOf(*server));
  // Stored in name order (A, b, Default, x); the unregistered one is gone.
  using Entry = std::tuple<uint32_t, uint16_t, int32_t, std::string>;
  EXPECT_EQ(after, (std::vector<Entry>{{0, 0, -1, "A"},
                                       {1, kChannelSubChannels, -1, "b"},
                                       {2, 0, 1, "x"},
                                       {3, kChannelDefault, -1, "Default"}}));
  TChannels& channels = *testing::RecordOf(*server).Channels;
  TChannelsLock lock(channels);
  EXPECT_EQ(channels.GetUserPrivileges(2, "SOMEONE"), kAutoOperator);
}

// A channel that the store cannot keep where its order puts it is named in
// the log when the server stops, so that the operator learns what was lost.
TEST(ServerObject, StopLogsTheChannelsLeftOutOfTheStore) {
  testing::TLogRecorder recorder;
  THost h;
  h.Configure("server_cfg A", {});
  TServerObject* server = h.Start("server_cfg A");
  ASSERT_TRUE(server);
  int32_t music = -1;
  {
    TChannels& channels = *testing::RecordOf(*server).Channels;
    TChannelsLock lock(channels);
    auto add = [&](const std::string& name, int32_t parent, uint16_t flags)
                   REQUIRES(channels) { return AddChannel(channels, name, parent, flags); };
    const int32_t lobby = add("Lobby", -1, kChannelSubChannels);
    music = add("Music", -1, 0);
    add("music", lobby, 0);  // stored before the top-level "Music", which a load then refuses
  }
  h.list.StopServer("");
  EXPECT_TRUE(recorder.Log().Contains("TServerObject.Stop(server_cfg A): channel \"Music\" (id " +
                                      std::to_string(music) +
                                      ") not stored: its name is taken by a channel stored "
                                      "before it"));
}

}  // namespace
}  // namespace halvane
