// The commands on accounts: login, adduser, deluser.
#include "host/server_list.h"
#include "host/server_object.h"
#include "logging/failed_login_log.h"
#include "persistence/user_store.h"
#include "players/client_object.h"
#include "query/query_commands.h"

namespace halvane {

namespace {

// The account key of a server: the key its own listener uses, so that an
// account made here is the one a player logs in with.
std::string AccountKey(TServerObject& server) {
  // Every caller runs this inside VisitServer or WithServer, so it reads the listener's key under
  // the server list's lock and the server cannot be destroyed meanwhile.
  return server.Voice().Key();
}

}  // namespace

void TQueryCommands::Login(TCall& call) {
  // This is cleared before anything else, so any failed login, even one with the wrong parameter
  // count, also logs out a connection that was logged in before.
  call.Data.LoggedIn = false;
  if (call.Params.size() != 2) return call.SendError("paramcount invalid");
  const std::string& login_name = call.Params[0];
  const std::string& address = call.Data.PeerAddress;
  const int64_t now = env_.Clock->NowMicros();
  // A barred address is refused without a look at the accounts, however
  // many connections it guesses on at once.
  TLoginThrottle::TVerdict admitted;
  // The attempt is registered before any account is looked at; a refused verdict makes the loop
  // below run over an empty list, and the request falls through to the failure path.
  if (env_.Logins != nullptr) admitted = env_.Logins->Attempt(now, address, login_name);
  // The same login name is tried against the account key of each listed server in list order, and
  // the first account that has the given password and carries kSuperServerAdmin admits the login.
  for (const std::string& name : admitted ? ListedNames() : std::vector<std::string>{}) {
    std::string key;
    env_.Servers.VisitServer(name, [&](TServerObject& server) { key = AccountKey(server); });
    // A server that is no longer listed leaves the key empty and is skipped.
    if (key.empty()) continue;
    const std::unique_ptr<TClientObject> account = GetUser(env_.Database, login_name, key, false);
    if (account && account->LogInPassWord == call.Params[1] &&
        (account->PlayerPrivileges & kSuperServerAdmin) != 0) {
      // Success is reported to the throttle with the same timestamp as the attempt.
      if (env_.Logins != nullptr) env_.Logins->Succeeded(now, address, login_name);
      call.Data.LoggedIn = true;
      return call.SendOK();
    }
  }
  // A refused verdict, an unknown account, a wrong password and a missing privilege all end here,
  // so the reply does not tell them apart; the throttle's wait goes only to the log.
  LogFailedLogin("TCPQUERY", address, login_name, admitted.WaitMicros);
  // The pause runs before the reply is appended, so the client gets no answer to its guess until
  // the pause has ended.
  if (env_.FailedLoginPause) env_.FailedLoginPause();
  call.SendError("invalid login");
}

void TQueryCommands::AddAccount(TCall& call) {
  if (!NeedsLoginAndSelection(call)) return;
  if (call.Params.size() < 4) return call.SendError("paramcount invalid");
  std::string key;
  // If the selection names a server that has stopped, WithServer has already replied and cleared
  // the selection, and nothing is written.
  if (!WithServer(call, *call.Data.SelectedServer,
                  [&](TServerObject& server) { key = AccountKey(server); })) {
    return;
  }
  TClientObject account;
  account.LogInName = call.Params[0];
  account.LogInPassWord = call.Params[1];
  account.RegisteredBy = "Server";
  // Only the exact text "1" grants a privilege; "01" or "yes" leave it unset.
  if (call.Params[2] == "1") account.PlayerPrivileges |= kServerAdmin;
  if (call.Params[3] == "1") account.PlayerPrivileges |= kSuperServerAdmin;
  switch (AddUser(env_.Database, account, key).Outcome()) {
    case TAccountOutcome::aoDone:
      return call.SendOK();
    case TAccountOutcome::aoExists:
      return call.SendError("duplicate user");
    case TAccountOutcome::aoNotFound:
      return call.SendError("invalid login name");
    // A failed store leaves the switch and gets the generic error below.
    case TAccountOutcome::aoFailed:
      break;
  }
  call.SendError("unable to save user");
}

void TQueryCommands::DeleteAccount(TCall& call) {
  if (!NeedsLoginAndSelection(call)) return;
  if (call.Params.empty()) return call.SendError("paramcount invalid");
  std::string key;
  if (!WithServer(call, *call.Data.SelectedServer,
                  [&](TServerObject& server) { key = AccountKey(server); })) {
    return;
  }
  switch (DeleteUser(env_.Database, call.Params[0], key).Outcome()) {
    case TAccountOutcome::aoDone:
      return call.SendOK();
    // A delete reports a conflict and a missing account the same way.
    case TAccountOutcome::aoExists:
    case TAccountOutcome::aoNotFound:
      return call.SendError("user not found");
    case TAccountOutcome::aoFailed:
      break;
  }
  call.SendError("unable to delete user");
}

}  // namespace halvane
