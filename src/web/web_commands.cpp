#include "web/web_commands.h"

#include <string>

#include "common/text.h"
#include "host/server_list.h"
#include "host/server_object.h"
#include "logging/log.h"
#include "persistence/free_base.h"
#include "persistence/user_store.h"
#include "players/client_object.h"
#include "web/html_text.h"
#include "web/message_boxes.h"
#include "web/server_view.h"

namespace halvane {

namespace {

constexpr const char* kCategory = "WEBINTERFACE";
constexpr const char* kBack = "index.html";
constexpr const char* kErrorTitle = "error occured";
constexpr const char* kOkTitle = "operation successfully";

// `text` with its "%1" replaced by `name`.
std::string With(std::string_view text, std::string_view name) {
  std::string out(text);
  const size_t at = out.find("%1");
  if (at != std::string::npos) out.replace(at, 2, name);
  return out;
}

uint16_t WithBit(uint16_t bits, uint16_t bit, bool on) {
  return static_cast<uint16_t>(on ? (bits | bit) : (bits & ~bit));
}

bool IsOne(const TRequestParams& form, std::string_view name) {
  return form.Get(name) == "1";
}

void ChangeSettings(const TRequestParams& form, TServerSettings& s) {
  s.ServerName = form.Get("SERVERNAME");
  s.ServerWelcomeMessage = form.Get("SERVERWELCOMEMESSAGE");
  long long max_users = 0;
  if (ParseInt(form.Get("SERVERMAXUSERS"), max_users) && max_users >= 0 && max_users <= 65535) {
    s.ServerMaxUsers = static_cast<uint16_t>(max_users);
  }
  const std::string type = form.Get("SERVERTYPE");
  if (type == "1") s.ServerType = 5;
  if (type == "2") s.ServerType = 6;
  const std::string registration = form.Get("SERVERREGISTERTYPE");
  if (registration == "1") s.ServerFlags = static_cast<uint16_t>(s.ServerFlags & ~1);
  if (registration == "2") s.ServerFlags = static_cast<uint16_t>(s.ServerFlags | 1);
  s.AllowCodec[kCodecCelp51] = IsOne(form, "CODECCelp51");
  s.AllowCodec[kCodecCelp63] = IsOne(form, "CODECCelp63");
  s.AllowCodec[kCodecGSM148] = IsOne(form, "CODECGSM148");
  s.AllowCodec[kCodecGSM164] = IsOne(form, "CODECGSM164");
  s.AllowCodec[kCodecWindowsCELP52] = IsOne(form, "CODECWindowsCELP52");
}

// The account store's key for a login name the form gave; empty or with a
// backslash it names no account.
bool ValidLoginName(std::string_view name) {
  return !name.empty() && name.find('\\') == std::string_view::npos;
}

void SettingsServer(const TWebContext& context, TRequestState& state, const std::string& name) {
  const TRequestParams& form = state.Request.Params;
  // The new settings go into the record and the file under the list's lock,
  // so that neither a restart nor another administrator's save comes between.
  const bool found = context.Servers.VisitServer(name, [&](TServerObject& server) {
    TServerSettings settings = *server.Record().Settings();
    ChangeSettings(form, settings);
    server.Record().SetSettings(settings);
    const std::string type = form.Get("SERVERTYPE");
    if (type == "1" || type == "2") server.KeepServerTypeAsSet();
    server.SaveConfig(nullptr);
  });
  if (!found) {
    ShowErrorBox(state.Response, kErrorTitle, "your selected server is invalid", kBack);
    return;
  }
  context.Servers.RestartServer(name);
  ShowOkBox(state.Response, kOkTitle, "server config was changed and will be restarted now", kBack);
}

void DeleteClient(const TWebContext& context, TRequestState& state, const std::string& server) {
  const std::string client = state.Request.Params.Get("CLIENT");
  if (!DeleteUser(context.Database, client, server)) {
    ShowErrorBox(state.Response, kErrorTitle,
                 With("user %1 not deleted, user was not found in database", client), kBack);
    return;
  }
  // Saved at once: an account deleted here stays deleted whatever happens
  // to the process before the next save.
  context.Database.Save();
  ShowOkBox(state.Response, kOkTitle, With("user %1 deleted", client), kBack);
}

void AddClient(const TWebContext& context, TRequestState& state, const std::string& server) {
  const TRequestParams& form = state.Request.Params;
  const std::string password = form.Get("CLIENTPW1");
  if (password != form.Get("CLIENTPW2")) {
    ShowErrorBox(state.Response, kErrorTitle, "the passwords dont match", kBack);
    return;
  }
  TClientObject account;
  account.LogInName = form.Get("CLIENTLOGINNAME");
  account.LogInPassWord = password;
  if (IsOne(form, "CLIENTSERVERADMIN")) account.PlayerPrivileges |= kServerAdmin;
  if (IsOne(form, "CLIENTSUPERSERVERADMIN") && state.Login.SuperAdmin) {
    account.PlayerPrivileges |= kSuperServerAdmin;
  }
  if (!ValidLoginName(account.LogInName.str())) {
    ShowErrorBox(state.Response, kErrorTitle,
                 With("the login name %1 is not valid", account.LogInName.str()), kBack);
    return;
  }
  if (!AddUser(context.Database, account, server)) {
    ShowErrorBox(state.Response, kErrorTitle, "a user with name already exists", kBack);
    return;
  }
  ShowOkBox(state.Response, kOkTitle,
            With("the user %1 was added to server", form.Get("CLIENTLOGINNAME")), kBack);
}

void EditClient(const TWebContext& context, TRequestState& state, const std::string& server) {
  const TRequestParams& form = state.Request.Params;
  const std::string client = form.Get("CLIENT");
  std::unique_ptr<TClientObject> account = GetUser(context.Database, client, server, false);
  if (!account) {
    ShowErrorBox(state.Response, kErrorTitle,
                 With("user %1 not edited, user was not found in database", client), kBack);
    return;
  }
  const std::string password = form.Get("CLIENTPW1");
  if (!password.empty()) {
    if (password != form.Get("CLIENTPW2")) {
      ShowErrorBox(state.Response, kErrorTitle, "the passwords dont match", kBack);
      return;
    }
    account->LogInPassWord = password;
  }
  uint16_t rights = account->PlayerPrivileges;
  rights = WithBit(rights, kServerAdmin, IsOne(form, "CLIENTSERVERADMIN"));
  if (state.Login.SuperAdmin) {
    rights = WithBit(rights, kSuperServerAdmin, IsOne(form, "CLIENTSUPERSERVERADMIN"));
  }
  account->PlayerPrivileges = rights;
  if (!WriteUser(context.Database, *account, server)) {
    ShowErrorBox(state.Response, kErrorTitle,
                 With("user %1 not edited, user was not found in database", client), kBack);
    return;
  }
  ShowOkBox(state.Response, kOkTitle, With("the user %1 was edited", client), kBack);
}

}  // namespace

bool ExecuteCommand(const TWebContext& context, TRequestState& state) {
  try {
    const std::string& path = state.Request.DocumentPath;
    const std::string command = path.empty() ? std::string() : UpperCase(path.substr(1));
    const TRequestParams& form = state.Request.Params;

    std::string selected = state.SelectedServer();
    if (command == "SELECT_SERVER.HVCMD") {
      state.Session.RemoveValue("ServerID");
      if (state.Login.Ok) state.Session.SetValue("ServerID", form.Get("SERVERID"));
      state.Response.Redirect(kBack);
      // Whether the choice names a server; only a super-administrator's
      // choice is used by the requests that follow.
      selected = state.Session.Value("ServerID");
    }

    const std::optional<TServerView> server = ViewServer(context.Servers, selected);
    if (!server) {
      ShowErrorBox(state.Response, kErrorTitle, "your selected server is invalid", kBack);
    }

    if (command == "ASK_DELETE_CLIENT.HVCMD") {
      const std::string client = form.Get("CLIENT");
      ShowChoiceBox(state.Response, "please choose", With("you really want do delete %1", client),
                    "DELETE_CLIENT.HVCMD?client=" + UrlEncode(client), kBack, "yes", "no");
    }
    if (!server) return true;
    const std::string& name = server->ConfigName;
    if (command == "SETTINGS_SERVER.HVCMD") {
      SettingsServer(context, state, name);
    } else if (command == "DELETE_CLIENT.HVCMD") {
      DeleteClient(context, state, name);
    } else if (command == "ADD_CLIENT.HVCMD") {
      AddClient(context, state, name);
    } else if (command == "EDIT_CLIENT.HVCMD") {
      EditClient(context, state, name);
    }
  } catch (const std::exception&) {
    Log(lmtError, lmdAll, kCategory, " Exception: Exception");
  }
  return true;
}

}  // namespace halvane
