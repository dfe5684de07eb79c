/*
 * Builds the in-process frame for virtual servers. The constructor opens a database in the temp
 * folder, creating it if absent, and points the host context at it, at server.ini, at the loopback
 * address and at the receive pool. Configure writes a server.ini section that Start then launches
 * a server from. The destructor stops the servers through the list.
 */
#include "support/test_host.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "channels/channels.h"
#include "common/ini_file.h"

namespace halvane::testing {

TTestHost::TTestHost() {
  db.SetFileName(dir.File("server.db"));
  db.SetOpenFlag(TFBOpenFlag::CreateNotExists);
  db.SetActive(true);
  host.Database = &db;
  host.ConfigPath = dir.File("server.ini");
  host.BoundToIp = "127.0.0.1";
  host.ReceivePool = &receive_pool;
}

TTestHost::~TTestHost() {
  // The destructor body runs before any member is destroyed, so servers stop while the database,
  // receive pool and temp folder they use still exist.
  list.StopServer("");
}

void TTestHost::Configure(const std::string& name,
                          const std::vector<std::pair<std::string, std::string>>& lines) {
  auto ini = TIniFile::Open(host.ConfigPath);
  ASSERT_TRUE(ini);
  // Port 0 is written only when the section has no port yet, and before `lines`, so a port set
  // earlier or passed in `lines` wins.
  if (!ini->ValueExists(name, "ServerUDPPort")) ini->WriteInteger(name, "ServerUDPPort", 0);
  for (const auto& [key, value] : lines) ini->WriteString(name, key, value);
  ASSERT_TRUE(ini->Flush());
}

TServerObject* TTestHost::Start(const std::string& name) {
  TServerObject* server =
      list.StartNewServer(std::make_unique<TServerObject>(host), name, -1, nullptr);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Polls every millisecond for up to 5 s; the channel list is read under its lock since another
  // thread fills it. A start that never loads channels still returns the server once the deadline
  // passes.
  while (server != nullptr && std::chrono::steady_clock::now() < deadline) {
    TChannels& channels = *RecordOf(*server).Channels;
    channels.LockChannels();
    const bool loaded = !channels.List().empty();
    channels.UnlockChannels();
    if (loaded) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return server;
}

}  // namespace halvane::testing
