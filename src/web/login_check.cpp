/*
 * Checks a user name and password against the stored accounts, server by server, and reports the
 * first configured server whose account matches.
 */
#include "web/login_check.h"

#include "host/server_list.h"
#include "host/server_object.h"
#include "persistence/user_store.h"
#include "players/client_object.h"

namespace halvane {

TLoginResult CheckLogin(TServerList& servers, TFreeBase& db, const std::string& user_name,
                        const std::string& password) {
  TLoginResult result;
  // An empty user name returns the default result without any lookup.
  if (user_name.empty()) return result;
  servers.ForEachServer([&](TServerObject& server) {
    auto account = GetUser(db, user_name, server.ConfigName(), false);
    // On a mismatch the lambda returns true. Once a match has filled the result, it returns false.
    if (!account || account->LogInPassWord.str() != password) return true;
    result.Ok = true;
    result.SuperAdmin = (account->PlayerPrivileges & kSuperServerAdmin) != 0;
    result.ServerID = server.ConfigName();
    return false;
  });
  return result;
}

}  // namespace halvane
