// The commands that change servers: start, stop, restart, addserver, set.
#include <memory>

#include "common/ini_file.h"
#include "common/text.h"
#include "host/server_list.h"
#include "host/server_object.h"
#include "host/settings_change.h"
#include "logging/log.h"
#include "query/query_commands.h"
#include "query/query_lines.h"

namespace halvane {

namespace {

constexpr const char* kConfigPrefix = "server_cfg ";

// A name that makes a section of server.ini which reads back as itself.
bool UsableServerName(const std::string& name) {
  return !name.empty() && name.find_first_of("[]") == std::string::npos &&
         !HasControlCharacter(name);
}

// The smallest n >= 0 whose key in [Servers] reads as empty.
int FirstFreeServerKey(const TIniFile& ini) {
  int key = 0;
  while (!ini.ReadString("Servers", std::to_string(key), "").empty()) ++key;
  return key;
}

}  // namespace

void TQueryCommands::StartServer(TCall& call) {
  if (!NeedsLogin(call)) return;
  const std::string name = ResolveServer(call);
  if (name.empty()) return;
  if (WithServer(call, name, [](TServerObject&) {})) call.SendOK();
}

void TQueryCommands::StopServer(TCall& call) {
  if (!NeedsLogin(call)) return;
  const std::string name = ResolveServer(call);
  if (name.empty() || !WithServer(call, name, [](TServerObject&) {})) return;
  env_.Servers.StopServer(name);
  call.SendOK();
}

void TQueryCommands::RestartServer(TCall& call) {
  if (!NeedsLogin(call)) return;
  const std::string name = ResolveServer(call);
  if (name.empty() || !WithServer(call, name, [](TServerObject&) {})) return;
  env_.Servers.RestartServer(name);
  call.SendOK();
}

void TQueryCommands::AddServer(TCall& call) {
  if (!NeedsLogin(call)) return;
  if (call.Params.size() < 2) return call.SendError("paramcount invalid");
  const std::string name = kConfigPrefix + call.Params[0];
  const std::optional<int32_t> port = ParseQueryInt(call.Params[1]);
  // A port that no server can open, or that another virtual server serves,
  // would only record a server that never runs.
  bool refused = !UsableServerName(call.Params[0]) || !port || *port < 1 || *port > 65535;
  for (const std::string& listed : ListedNames()) {
    if (refused) break;
    env_.Servers.VisitServer(listed, [&](TServerObject& server) {
      refused = server.Voice().Settings()->ServerUDPPort == *port;
    });
  }
  if (refused || env_.Servers.StartNewServer(std::make_unique<TServerObject>(env_.Host), name,
                                             *port, nullptr) == nullptr) {
    return call.SendError("unable to initialize server");
  }

  // Recorded under the list's lock, like every other writer of server.ini,
  // so that no concurrent writer loses this entry or the entry loses theirs.
  enum class TSaved { sNotListed, sOpenFailed, sWriteFailed, sSaved } saved = TSaved::sNotListed;
  const std::string& path = env_.Host.ConfigPath;
  std::string cause;
  env_.Servers.VisitServer(name, [&](TServerObject&) {
    std::unique_ptr<TIniFile> ini = TIniFile::Open(path);
    if (!ini) {
      saved = TSaved::sOpenFailed;
      return;
    }
    ini->WriteString("Servers", std::to_string(FirstFreeServerKey(*ini)), name);
    saved = ini->Flush() ? TSaved::sSaved : TSaved::sWriteFailed;
    cause = ini->FlushError();
  });
  switch (saved) {
    case TSaved::sNotListed:
      // Stopped by another connection before it could be recorded.
      return call.SendError("unable to initialize server");
    case TSaved::sOpenFailed:
      LogFmt(lmtError, lmdAll, "SERVER",
             "Start_Halvane_Server: unable to open server config file: %1 ", {path});
      return call.SendError("unable to save server");
    case TSaved::sWriteFailed:
      Log(lmtError, lmdAll, "SERVER", "unable to write server config file : " + path);
      LogFmt(lmtError, lmdAll, "SERVER", "TTCPQuery.addserver: %1", {cause});
      return call.SendError("unable to save server");
    case TSaved::sSaved:
      break;
  }
  call.Data.Servers = ListedNames();
  call.Data.SelectedServer = name;
  call.SendOK();
}

void TQueryCommands::SetSetting(TCall& call) {
  if (!NeedsLoginAndSelection(call)) return;
  if (call.Params.size() < 2) return call.SendError("paramcount invalid");
  const std::string setting = LowerCase(call.Params[0]);
  const std::string& value = call.Params[1];
  std::function<void(TServerSettings&)> change;
  if (setting == "maxuser") {
    const std::optional<int32_t> users = ParseQueryInt(value);
    if (!users || *users < 0 || *users > 65535) return call.SendError("convert error");
    change = [users = static_cast<uint16_t>(*users)](TServerSettings& s) {
      s.ServerMaxUsers = users;
    };
  } else if (setting == "serverpassword") {
    change = [&](TServerSettings& s) { SetServerPassword(s, value); };
  } else if (setting == "servername") {
    change = [&](TServerSettings& s) { s.ServerName = JoinParams(call.Params, 1); };
  } else if (setting == "serverwelcomemsg") {
    change = [&](TServerSettings& s) { s.ServerWelcomeMessage = JoinParams(call.Params, 1); };
  } else if (setting == "webpostlinkurl") {
    change = [&](TServerSettings& s) { s.WebPost_LinkURL = value; };
  } else {
    return;  // an unknown setting changes nothing and is not answered
  }

  const std::string name = *call.Data.SelectedServer;
  if (!WithServer(call, name, [](TServerObject&) {})) return;
  switch (ChangeServerSettings(env_.Servers, name, change).Outcome) {
    case TSettingsChange::scChanged:
      return call.SendOK();
    case TSettingsChange::scRefused:
      return call.SendError("invalid value");
    case TSettingsChange::scNotSaved:
    case TSettingsChange::scNoServer:  // stopped by another connection meanwhile
      return call.SendError("unable to save server");
  }
}

}  // namespace halvane
