#pragma once
// What the pages and commands of the web administration work with: the
// process objects (shared, outliving the web interface) and, per request,
// the request, its answer, its session and whose credentials it carries.

#include <functional>
#include <string>

#include "common/date_time.h"
#include "host/process_settings.h"
#include "web/login_check.h"
#include "web/web_request.h"
#include "web/web_session.h"

namespace halvane {

class TDocumentRoot;
class TFreeBase;
class TServerList;

struct TWebContext {
  const TProcessSettings& Settings;
  TServerList& Servers;
  TFreeBase& Database;
  const TDocumentRoot& Root;
  std::function<TDateTime()> Now = NowDateTime;  // "current time" on the pages
};

struct TRequestState {
  const TWebRequest& Request;
  TWebResponse& Response;
  TWebSession& Session;
  TLoginResult Login;
  // The account may change the settings and accounts of the server it
  // manages: a super-administrator, or an account with the server
  // administrator bit (1) on its own server.
  bool ServerAdmin = false;

  // The server this request manages. A super-administrator's is the one
  // chosen with SELECT_SERVER (kept in the session); anybody else's is the
  // server holding the account this very request authenticated as, so that
  // no other request on the same session can point it elsewhere.
  std::string SelectedServer() const {
    return Login.SuperAdmin ? Session.Value("ServerID") : Login.ServerID;
  }
};

}  // namespace halvane
