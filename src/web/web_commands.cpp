/*
 * Carries out the web administration's commands. ExecuteCommand takes the command from the
 * document path and lets CHANGE_PASSWORD through for any account. It refuses the
 * server-administrator commands to accounts without that right, handles SELECT_SERVER, and then
 * resolves the selected server by name through ViewServer. The server's configuration name goes to
 * one handler, which reads its form fields and changes the settings, the account store or the
 * online players. Each handler answers with an ok or error box leading back to index.html or
 * online.html; Refuse, NewPassword and MayTouch are shared among them.
 */
#include "web/web_commands.h"

#include <optional>
#include <string>

#include "common/text.h"
#include "host/server_list.h"
#include "host/server_object.h"
#include "host/settings_change.h"
#include "logging/log.h"
#include "persistence/free_base.h"
#include "persistence/user_store.h"
#include "players/client_object.h"
#include "protocol/codecs.h"
#include "web/html_text.h"
#include "web/message_boxes.h"
#include "web/online_players.h"
#include "web/server_view.h"

namespace halvane {

namespace {

constexpr const char* kCategory = "WEBINTERFACE";
constexpr const char* kBack = "index.html";
constexpr const char* kOnline = "online.html";
constexpr const char* kErrorTitle = "error occured";
constexpr const char* kOkTitle = "operation successfully";
constexpr const char* kEmptyPassword = "the password may not be empty";

// `text` with its "%1" replaced by `name`.
std::string With(std::string_view text, std::string_view name) {
  std::string out(text);
  // Only the first "%1" is replaced, and a text without one comes back unchanged; e.g. With("user
  // %1 deleted", "bob") gives "user bob deleted".
  const size_t at = out.find("%1");
  if (at != std::string::npos) out.replace(at, 2, name);
  return out;
}

uint16_t WithBit(uint16_t bits, uint16_t bit, bool on) {
  // Sets or clears one bit and leaves the rest; e.g. WithBit(3, 1, false) gives 2, and WithBit(2,
  // 1, true) gives 3.
  return static_cast<uint16_t>(on ? (bits | bit) : (bits & ~bit));
}

bool IsOne(const TRequestParams& form, std::string_view name) {
  // A box counts as ticked only when its value is exactly "1"; any other value, an empty one
  // included, counts as unticked.
  return form.Get(name) == "1";
}

}  // namespace

void ChangeSettings(const TRequestParams& form, TServerSettings& s) {
  // The name and the welcome message are copied as sent, even when empty.
  s.ServerName = form.Get("SERVERNAME");
  s.ServerWelcomeMessage = form.Get("SERVERWELCOMEMESSAGE");
  long long max_users = 0;
  // A maximum that does not parse or lies outside 0..65535 keeps the old value, so it never wraps
  // in the 16-bit field; e.g. "70000" changes nothing.
  if (ParseInt(form.Get("SERVERMAXUSERS"), max_users) && max_users >= 0 && max_users <= 65535) {
    s.ServerMaxUsers = static_cast<uint16_t>(max_users);
  }
  // Any SERVERTYPE other than "1" or "2" keeps the current type.
  const std::string type = form.Get("SERVERTYPE");
  if (type == "1") s.ServerType = 5;
  if (type == "2") s.ServerType = 6;
  const std::string registration = form.Get("SERVERREGISTERTYPE");
  // Bit 1 of ServerFlags follows the registration choice: "1" clears it, "2" sets it, and any
  // other value leaves it as it was.
  if (registration == "1") s.ServerFlags = static_cast<uint16_t>(s.ServerFlags & ~1);
  if (registration == "2") s.ServerFlags = static_cast<uint16_t>(s.ServerFlags | 1);
  // Every known codec is set on each save, so a box the form did not send turns its codec off.
  for (const TCodecInfo& codec : kCodecs) {
    s.AllowCodec[codec.Number] = IsOne(form, "CODEC" + std::string(codec.WebKey));
  }
  // The page never shows the password: an empty field keeps it, the box
  // clears it.
  if (IsOne(form, "SERVERPASSWORDCLEAR")) {
    // When the clear box is ticked, a typed password is ignored.
    SetServerPassword(s, kClearServerPassword);
  } else if (const std::string password = form.Get("SERVERPASSWORD"); !password.empty()) {
    SetServerPassword(s, password);
  }
}

namespace {

// The account store's key for a login name the form gave; empty or with a
// backslash it names no account.
bool ValidLoginName(std::string_view name) {
  // e.g. "a\b" and "" are both refused.
  return !name.empty() && name.find('\\') == std::string_view::npos;
}

void SettingsServer(const TWebContext& context, TRequestState& state, const std::string& name) {
  const TRequestParams& form = state.Request.Params;
  // Whether the form picked one of the two types is passed to ChangeServerSettings along with the
  // change itself.
  const std::string type = form.Get("SERVERTYPE");
  // The lambda is the change. ChangeServerSettings runs it on the named server's settings and
  // reports one of four outcomes, and each outcome gets its own box below.
  const TSettingsChangeResult result = ChangeServerSettings(
      context.Servers, name, [&](TServerSettings& s) { ChangeSettings(form, s); },
      type == "1" || type == "2");
  switch (result.Outcome) {
    case TSettingsChange::scChanged:
      ShowOkBox(state.Session, state.Response, kOkTitle,
                "server config was changed and will be restarted now", kBack);
      return;
    case TSettingsChange::scNoServer:
      ShowErrorBox(state.Session, state.Response, kErrorTitle, "your selected server is invalid",
                   kBack);
      return;
    case TSettingsChange::scRefused:
      ShowErrorBox(state.Session, state.Response, kErrorTitle,
                   With("the value of %1 may not hold line breaks or other control characters, "
                        "nothing was changed",
                        result.Setting),
                   kBack);
      return;
    case TSettingsChange::scNotSaved:
      ShowErrorBox(state.Session, state.Response, kErrorTitle,
                   "server config could not be saved, nothing was changed", kBack);
      return;
  }
}

// Refuses a command the request's account may not run: an error box, and
// the log says who tried.
void Refuse(TRequestState& state, std::string_view command, std::string_view what) {
  // The names come from the request: no control character reaches the log.
  LogFmt(lmtWarning, lmdImportant, kCategory, "%1 refused: account %2 from %3 %4",
         {WithoutControlCharacters(command), WithoutControlCharacters(state.Request.UserName),
          state.Request.RemoteAddress, WithoutControlCharacters(what)});
  ShowErrorBox(state.Session, state.Response, kErrorTitle,
               With("your account %1 may not do this", state.Request.UserName), kBack);
}

// The error box's text for an account change that was not made.
std::string NotEdited(const TAccountResult& result, const std::string& login) {
  // Any result other than aoFailed is reported as an account that was not found.
  return result == TAccountOutcome::aoFailed
             ? With("user %1 not edited, the database refused the change", login)
             : With("user %1 not edited, user was not found in database", login);
}

// Whether `account` may be changed or deleted by this request: a server
// administrator keeps its hands off a super-administrator's account.
bool MayTouch(const TRequestState& state, const TClientObject& account) {
  // e.g. a plain server administrator touching an account that has kSuperServerAdmin set gets
  // false; a super-administrator always gets true.
  return state.Login.SuperAdmin || (account.PlayerPrivileges & kSuperServerAdmin) == 0;
}

void DeleteClient(const TWebContext& context, TRequestState& state, const std::string& server) {
  const std::string client = state.Request.Params.Get("CLIENT");
  // Only an existing account is checked here. A missing one falls through to DeleteUser, and its
  // failure is answered below as not found or as refused.
  if (auto account = GetUser(context.Database, client, server, false);
      account && !MayTouch(state, *account)) {
    return Refuse(state, "DELETE_CLIENT.HVCMD",
                  "(the account " + client + " is a super-administrator's)");
  }
  if (const TAccountResult deleted = DeleteUser(context.Database, client, server); !deleted) {
    ShowErrorBox(state.Session, state.Response, kErrorTitle,
                 deleted == TAccountOutcome::aoFailed
                     ? With("user %1 not deleted, the database refused the change", client)
                     : With("user %1 not deleted, user was not found in database", client),
                 kBack);
    return;
  }
  // Saved at once: an account deleted here stays deleted whatever happens
  // to the process before the next save.
  context.Database.Save();
  ShowOkBox(state.Session, state.Response, kOkTitle, With("user %1 deleted", client), kBack);
}

// The new password a form's two fields give; nullopt, after an error box,
// when they differ or are empty (no account gets an empty password).
std::optional<std::string> NewPassword(TRequestState& state) {
  const TRequestParams& form = state.Request.Params;
  std::string password = form.Get("CLIENTPW1");
  // The fields are compared before emptiness is checked, so two empty fields get the
  // empty-password message and two different ones get the mismatch message.
  if (password != form.Get("CLIENTPW2")) {
    ShowErrorBox(state.Session, state.Response, kErrorTitle, "the passwords dont match", kBack);
    return std::nullopt;
  }
  if (password.empty()) {
    ShowErrorBox(state.Session, state.Response, kErrorTitle, kEmptyPassword, kBack);
    return std::nullopt;
  }
  return password;
}

void AddClient(const TWebContext& context, TRequestState& state, const std::string& server) {
  const TRequestParams& form = state.Request.Params;
  const std::optional<std::string> password = NewPassword(state);
  if (!password) return;
  // The new account starts from TClientObject's defaults; only the name, the password and the two
  // rights bits come from the form.
  TClientObject account;
  account.LogInName = form.Get("CLIENTLOGINNAME");
  account.LogInPassWord = *password;
  if (IsOne(form, "CLIENTSERVERADMIN")) account.PlayerPrivileges |= kServerAdmin;
  // A super-administrator bit asked for by a plain administrator is dropped without a refusal.
  if (IsOne(form, "CLIENTSUPERSERVERADMIN") && state.Login.SuperAdmin) {
    account.PlayerPrivileges |= kSuperServerAdmin;
  }
  // The name is checked after the passwords, so a bad name with mismatched passwords reports the
  // mismatch.
  if (!ValidLoginName(account.LogInName.str())) {
    ShowErrorBox(state.Session, state.Response, kErrorTitle,
                 With("the login name %1 is not valid", account.LogInName.str()), kBack);
    return;
  }
  // Any failure other than aoExists is reported as a change the database refused.
  if (const TAccountResult added = AddUser(context.Database, account, server); !added) {
    ShowErrorBox(
        state.Session, state.Response, kErrorTitle,
        added == TAccountOutcome::aoExists
            ? "a user with name already exists"
            : With("user %1 not added, the database refused the change", account.LogInName.str()),
        kBack);
    return;
  }
  ShowOkBox(state.Session, state.Response, kOkTitle,
            With("the user %1 was added to server", form.Get("CLIENTLOGINNAME")), kBack);
}

void EditClient(const TWebContext& context, TRequestState& state, const std::string& server) {
  const TRequestParams& form = state.Request.Params;
  const std::string client = form.Get("CLIENT");
  // The stored account is loaded and changed in place, so the fields this form does not touch keep
  // their values.
  std::unique_ptr<TClientObject> account = GetUser(context.Database, client, server, false);
  if (!account) {
    ShowErrorBox(state.Session, state.Response, kErrorTitle,
                 With("user %1 not edited, user was not found in database", client), kBack);
    return;
  }
  if (!MayTouch(state, *account)) {
    return Refuse(state, "EDIT_CLIENT.HVCMD",
                  "(the account " + client + " is a super-administrator's)");
  }
  // Unlike in AddClient, an empty first field keeps the current password. CLIENTPW2 is compared
  // only when CLIENTPW1 is filled.
  const std::string password = form.Get("CLIENTPW1");
  if (!password.empty()) {
    if (password != form.Get("CLIENTPW2")) {
      ShowErrorBox(state.Session, state.Response, kErrorTitle, "the passwords dont match", kBack);
      return;
    }
    account->LogInPassWord = password;
  }
  uint16_t rights = account->PlayerPrivileges;
  // The server administrator bit always follows the form: an edit without the ticked box removes
  // it.
  rights = WithBit(rights, kServerAdmin, IsOne(form, "CLIENTSERVERADMIN"));
  // For a plain administrator, the super-administrator bit is carried over from the stored account
  // whatever the form says.
  if (state.Login.SuperAdmin) {
    rights = WithBit(rights, kSuperServerAdmin, IsOne(form, "CLIENTSUPERSERVERADMIN"));
  }
  account->PlayerPrivileges = rights;
  if (const TAccountResult written = WriteUser(context.Database, *account, server); !written) {
    ShowErrorBox(state.Session, state.Response, kErrorTitle, NotEdited(written, client), kBack);
    return;
  }
  ShowOkBox(state.Session, state.Response, kOkTitle, With("the user %1 was edited", client), kBack);
}

// Any account may change its own password, and nothing else of itself.
void ChangePassword(const TWebContext& context, TRequestState& state) {
  // The account is the one this request authenticated as, on its own server (Login.ServerID),
  // never the selected server.
  const std::string& login = state.Request.UserName;
  // The passwords are checked before the lookup, so a missing account is reported only when the
  // pair is valid.
  const std::optional<std::string> password = NewPassword(state);
  if (!password) return;
  std::unique_ptr<TClientObject> account =
      GetUser(context.Database, login, state.Login.ServerID, false);
  if (!account) {
    ShowErrorBox(state.Session, state.Response, kErrorTitle,
                 With("user %1 not edited, user was not found in database", login), kBack);
    return;
  }
  account->LogInPassWord = *password;
  if (const TAccountResult written = WriteUser(context.Database, *account, state.Login.ServerID);
      !written) {
    ShowErrorBox(state.Session, state.Response, kErrorTitle, NotEdited(written, login), kBack);
    return;
  }
  ShowOkBox(state.Session, state.Response, kOkTitle, "your password was changed", kBack);
}

// Kicks a player of the Online page; the nick guards against a page
// older than the player's id.
void KickPlayer(const TWebContext& context, TRequestState& state, const std::string& server) {
  const TRequestParams& form = state.Request.Params;
  const std::string nick = form.Get("NICK");
  long long id = 0;
  TKickOutcome outcome = TKickOutcome::koNoPlayer;
  // The id must parse and lie in 1..4294967295 to fit uint32_t. Otherwise the outcome stays
  // koNoPlayer and the server is not asked; e.g. "0" or "-5".
  if (ParseInt(form.Get("PLAYER"), id) && id > 0 && id <= 0xFFFFFFFFll) {
    // The kicker is named as the web account, and REASON is passed as sent, possibly empty.
    outcome = KickOnlinePlayer(context.Servers, server, static_cast<uint32_t>(id), nick,
                               "web account " + state.Request.UserName, form.Get("REASON"));
  }
  // Every answer here leads back to online.html, not index.html.
  switch (outcome) {
    case TKickOutcome::koKicked:
      ShowOkBox(state.Session, state.Response, kOkTitle,
                With("the player %1 was kicked from the server", nick), kOnline);
      return;
    case TKickOutcome::koNoServer:
      ShowErrorBox(state.Session, state.Response, kErrorTitle, "your selected server is invalid",
                   kOnline);
      return;
    case TKickOutcome::koNoPlayer:
      ShowErrorBox(state.Session, state.Response, kErrorTitle,
                   With("the player %1 is not online", nick), kOnline);
      return;
  }
}

// The commands that change a server's settings, its accounts or its players.
bool NeedsServerAdmin(const std::string& command) {
  // ASK_DELETE_CLIENT is listed even though it only asks, so an account without the right never
  // sees the question.
  return command == "SETTINGS_SERVER.HVCMD" || command == "ASK_DELETE_CLIENT.HVCMD" ||
         command == "DELETE_CLIENT.HVCMD" || command == "ADD_CLIENT.HVCMD" ||
         command == "EDIT_CLIENT.HVCMD" || command == "KICK_PLAYER.HVCMD";
}

}  // namespace

bool ExecuteCommand(const TWebContext& context, TRequestState& state) {
  try {
    const std::string& path = state.Request.DocumentPath;
    // The first character, the leading "/", is dropped and the rest is upper-cased; e.g.
    // "/add_client.hvcmd" becomes "ADD_CLIENT.HVCMD".
    const std::string command = path.empty() ? std::string() : UpperCase(path.substr(1));
    const TRequestParams& form = state.Request.Params;

    // This is checked before the rights and the server lookup, because every account may run it
    // and it works on the account's own server.
    if (command == "CHANGE_PASSWORD.HVCMD") {
      ChangePassword(context, state);
      return true;
    }
    // A refused command is answered here, and nothing after it runs.
    if (NeedsServerAdmin(command) && !state.ServerAdmin) {
      Refuse(state, command, "(no server administrator rights)");
      return true;
    }

    // For a plain account this is its own server, so SELECT_SERVER changes only the session value,
    // not what its requests manage.
    std::string selected = state.SelectedServer();
    if (command == "SELECT_SERVER.HVCMD") {
      // The old choice is dropped before the new one is stored.
      state.Session.RemoveValue("ServerID");
      if (state.Login.Ok) state.Session.SetValue("ServerID", form.Get("SERVERID"));
      state.Response.Redirect(kBack);
      // Whether the choice names a server; only a super-administrator's
      // choice is used by the requests that follow.
      selected = state.Session.Value("ServerID");
    }

    // An empty or unknown name gives no view, and the error box then answers whatever the command
    // was, a SELECT_SERVER with a bad choice included.
    const std::optional<TServerView> server = ViewServer(context.Servers, selected);
    if (!server) {
      ShowErrorBox(state.Session, state.Response, kErrorTitle, "your selected server is invalid",
                   kBack);
    }

    // The question box comes before the server check below, so it is also shown when no server
    // view was found.
    if (command == "ASK_DELETE_CLIENT.HVCMD") {
      const std::string client = form.Get("CLIENT");
      ShowChoiceBox(state.Session, state.Response, "please choose",
                    With("you really want do delete %1", client),
                    "DELETE_CLIENT.HVCMD?client=" + UrlEncode(client), kBack, "yes", "no");
    }
    // From here on, each handler gets the configuration name of the server as looked up, not the
    // raw session value.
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
    } else if (command == "KICK_PLAYER.HVCMD") {
      KickPlayer(context, state, name);
    }
  } catch (const std::exception& e) {
    // An exception from any handler is logged and the request still counts as handled; the
    // response keeps whatever was set before the throw.
    LogCause(lmtError, lmdAll, kCategory, " Exception: Exception", e.what());
  }
  return true;
}

}  // namespace halvane
