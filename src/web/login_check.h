#pragma once
// CheckLogin: who a request's Basic credentials belong to. The accounts of
// every virtual server are searched in list order under the server list's
// lock (each lookup takes the database's lock inside it); the first account
// whose password matches exactly is the one.

#include <string>

namespace halvane {

class TFreeBase;
class TServerList;

struct TLoginResult {
  bool Ok = false;
  bool SuperAdmin = false;  // the account holds the super-administrator bit (8)
  std::string ServerID;     // ConfigName of the server that holds the account
};

TLoginResult CheckLogin(TServerList& servers, TFreeBase& db, const std::string& user_name,
                        const std::string& password);

}  // namespace halvane
