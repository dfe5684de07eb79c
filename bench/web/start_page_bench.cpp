// Rendering the shipped start page (httpdocs/index.html) for a
// super-administrator whose selected server holds N accounts. N = 10 is the
// reference of the same run: the account list is the only part that grows,
// so time per page should grow about linearly with N, not with N squared.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "common/ini_file.h"
#include "host/process_settings.h"
#include "host/server_list.h"
#include "host/server_object.h"
#include "persistence/free_base.h"
#include "persistence/user_store.h"
#include "players/client_object.h"
#include "web/document_root.h"
#include "web/page_renderer.h"

namespace halvane {
namespace {

// One virtual server on an ephemeral loopback port with `accounts` accounts.
class TBenchHost {
 public:
  explicit TBenchHost(int accounts) {
    char pattern[] = "/tmp/halvane-bench-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    db_.SetFileName(dir_ + "/server.db");
    db_.SetOpenFlag(TFBOpenFlag::CreateNotExists);
    db_.SetActive(true);
    host_.Database = &db_;
    host_.ConfigPath = dir_ + "/server.ini";
    host_.BoundToIp = "127.0.0.1";
    TIniFile ini(host_.ConfigPath);
    ini.WriteInteger("server_cfg Default", "ServerUDPPort", 0);
    ini.Flush();
    list_.StartNewServer(std::make_unique<TServerObject>(host_), "server_cfg Default", -1, nullptr);
    for (int i = 0; i < accounts; ++i) {
      TClientObject account;
      account.LogInName = "player" + std::to_string(i);
      account.NickName = "Player number " + std::to_string(i);
      account.LogInPassWord = "pw";
      account.PlayerPrivileges = i % 7 == 0 ? 1 : 0;
      AddUserNoSave(account);
    }
    settings_.ConfigPath = host_.ConfigPath;
  }
  ~TBenchHost() {
    list_.StopServer("");
    db_.SetActive(false);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  TServerList& List() { return list_; }
  TFreeBase& Db() { return db_; }
  const TProcessSettings& Settings() const { return settings_; }

 private:
  // AddUser saves the whole database each time; for a thousand accounts the
  // set-up writes the values directly and saves once at the end.
  void AddUserNoSave(const TClientObject& account) {
    const std::string path =
        "\\Servers\\server_cfg Default\\Users\\" + account.LogInName.str() + "\\";
    db_.WriteString(path + "LogInName", account.LogInName.str());
    db_.WriteString(path + "LogInPassWord", account.LogInPassWord.str());
    db_.WriteString(path + "NickName", account.NickName.str());
    db_.WriteInteger(path + "Priviliges", account.PlayerPrivileges);
    db_.WriteString(path + "RegisteredBy", "Server");
    db_.WriteInteger(path + "Logins", 3);
    db_.WriteFloat(path + "Created", NowDateTime());
  }

  std::string dir_;
  TFreeBase db_;
  TServerList list_;
  THostContext host_;
  TProcessSettings settings_;
};

void BM_StartPageForSuperAdministrator(benchmark::State& state) {
  TBenchHost host(static_cast<int>(state.range(0)));
  TDocumentRoot root(HALVANE_HTTPDOCS);
  TWebContext context{host.Settings(), host.List(), host.Db(), root};
  TPageRenderer renderer(context);
  const std::string page = root.Path() + "/index.html";
  TWebRequest request;
  request.UserName = "admin";
  TWebSession session("benchmark", 0);
  session.SetValue("ServerID", "server_cfg Default");
  size_t bytes = 0;
  for (auto _ : state) {
    TWebResponse response;
    TRequestState request_state{request, response, session, {true, true, "server_cfg Default"}};
    if (!renderer.ServePage(page, request_state)) {
      state.SkipWithError("httpdocs/index.html not found");
      break;
    }
    bytes = response.Content.size();
    benchmark::DoNotOptimize(response.Content.data());
  }
  state.counters["page_bytes"] = static_cast<double>(bytes);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StartPageForSuperAdministrator)->Arg(10)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace halvane
