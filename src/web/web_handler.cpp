/*
 * Answers each request of the web administration. Handle first checks the credentials through the
 * login throttle and CheckLogin, and answers 401 on failure. It then finds or starts the session
 * owned by that account, refreshes the session's values and works out the server administrator
 * right. Finally it dispatches by path: the session page, .htm pages through the renderer, .hvcmd
 * commands after the origin and page-token checks, plain files inside the document root, or a 404.
 * ServeFile and SessionPage fill the response for files and for the session page.
 */
#include "web/web_handler.h"

#include <filesystem>

#include "common/secure_random.h"
#include "common/text.h"
#include "logging/failed_login_log.h"
#include "logging/log.h"
#include "persistence/user_store.h"
#include "players/client_object.h"
#include "web/document_root.h"
#include "web/html_text.h"
#include "web/http_headers.h"
#include "web/message_boxes.h"
#include "web/web_commands.h"

namespace halvane {

namespace {

constexpr const char* kCategory = "WEBINTERFACE";
constexpr const char* kAuthenticationFailed =
    "<html><head><title>Error</title></head><body><h1>Authentication failed</h1>\r"
    "contact your administrator </body></html>";
constexpr const char* kAccessDenied =
    "<html><head><title>Error</title></head><body><h1>Access denied</h1>\r"
    "You do not have sufficient priviligies to access this document.</body></html>";
constexpr const char* kSessionTimeFormat = "yyyy-mm-dd hh:nn:ss";

// Session values that only the server writes: the session page may not set
// them, or a plain account could make itself a super-administrator.
constexpr const char* kProtectedValues[] = {"UserName",   "Password",  "ServerID",
                                            "SuperAdmin", "StartTime", "NumViews"};

bool IsProtected(std::string_view name) {
  // Names are compared trimmed and without regard to case, so " serverid " is protected too.
  for (const char* protected_name : kProtectedValues) {
    if (SameText(Trim(name), protected_name)) return true;
  }
  return false;
}

std::string FileNameOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  // e.g. "/pages/Index.HTML" gives "index.html"; the lower-casing lets the extension checks in
  // Handle ignore case.
  return LowerCase(slash == std::string::npos ? path : path.substr(slash + 1));
}

void Deny(TWebResponse& response) {
  // The response is reset first, so nothing set before it, such as a redirect or a file path,
  // survives into the 403.
  response = TWebResponse{};
  response.Status = 403;
  response.ContentType = "text/html";
  response.Content = kAccessDenied;
}

}  // namespace

TWebHandler::TWebHandler(const TWebContext& context, TSessionList& sessions, TLoginDelays& delays,
                         const TMimeTable& mime, TWaitFunction wait)
    : context_(context),
      sessions_(sessions),
      delays_(delays),
      mime_(mime),
      wait_(std::move(wait)),
      renderer_(context) {}

void TWebHandler::Handle(const TWebRequest& request, TWebResponse& response) {
  TLoginResult login;
  TLoginThrottle::TVerdict admitted;
  if (request.HasCredentials) {
    // Attempt decides whether this guess may be checked at all; when it refuses, CheckLogin is not
    // called and login stays not Ok.
    admitted = delays_.Attempt(request.RemoteAddress, request.UserName);
    if (admitted) {
      login = CheckLogin(context_.Servers, context_.Database, request.UserName, request.Password);
    }
  }
  if (!login.Ok) {
    // Guessing passwords gets slower with every wrong guess, and is refused
    // unchecked for a while after a few; a browser that has not sent
    // credentials yet gets its challenge at once.
    if (request.HasCredentials) {
      LogFailedLogin(kCategory, request.RemoteAddress, request.UserName, admitted.WaitMicros);
      // Only an admitted guess is delayed, through wait_, for the time Failed returns; a refused
      // one is answered at once.
      if (admitted) wait_(delays_.Failed(request.RemoteAddress));
    }
    response.Status = 401;
    response.ContentType = "text/html";
    response.Content = kAuthenticationFailed;
    response.Realm = kRealm;
    return;
  }
  // A successful login is reported to the throttle for this address and name.
  delays_.Succeeded(request.RemoteAddress, request.UserName);

  try {
    // A session belongs to the account that started it: another account's
    // request with its cookie gets a session (and a page token) of its own.
    const std::string owner = login.ServerID + "/" + request.UserName;
    std::shared_ptr<TWebSession> session;
    if (!request.SessionId.empty()) session = sessions_.Find(request.SessionId);
    // Another account's session cookie is ignored rather than refused; the request goes on as if
    // it had sent none.
    if (session && session->Owner() != owner) session = nullptr;
    // had_session is false for a session started by this very request, whose token no page has
    // carried yet, and commands need it true.
    const bool had_session = session != nullptr;
    if (!session) {
      session = sessions_.Start(owner);
      session->SetValue("StartTime", FormatDateTime(kSessionTimeFormat, context_.Now()));
      response.NewSessionId = session->Id();
    }
    session->Update([&](TSessionValues& s) {
      long long views = 0;
      // NumViews restarts at 1 when it is missing or does not parse.
      if (!ParseInt(s.Value("NumViews"), views)) views = 0;
      s.SetValue("NumViews", std::to_string(views + 1));
      s.SetValue("UserName", request.UserName);
      s.SetValue("Password", request.Password);
      if (login.SuperAdmin) {
        s.SetValue("SuperAdmin", "1");
      } else {
        // The rights are those of the account this request authenticated
        // as, whatever another account did on the same session before.
        s.RemoveValue("SuperAdmin");
        s.SetValue("ServerID", login.ServerID);
      }
    });

    TRequestState state{request, response, *session, login};
    // A super-administrator is always a server administrator. Otherwise the bit is read from the
    // stored account, and a missing account leaves it false.
    if (login.SuperAdmin) {
      state.ServerAdmin = true;
    } else if (auto account = GetUser(context_.Database, request.UserName, login.ServerID, false)) {
      state.ServerAdmin = (account->PlayerPrivileges & kServerAdmin) != 0;
    }
    // Any path starting with /session, in any case, is the session page and bypasses the document
    // root; e.g. /sessions too.
    if (LowerCase(request.DocumentPath).starts_with("/session")) {
      SessionPage(state, session);
      return;
    }

    const TDocumentRoot::TResolved resolved = context_.Root.Resolve(request.DocumentPath);
    const std::string file_name = FileNameOf(resolved.Path);
    if (file_name.find(".htm") != std::string::npos) {
      // A page that resolves to a file outside the document root is refused; a page the renderer
      // does not serve falls through to the checks below.
      if (resolved.IsFile && !resolved.Inside) {
        Deny(response);
        return;
      }
      if (renderer_.ServePage(resolved.Path, state)) return;
    }
    // A file name holding ".hvcmd" anywhere is a command. It must pass two checks before it runs:
    // the Origin, Referer and Host check, then the page token.
    if (file_name.find(".hvcmd") != std::string::npos) {
      if (FromOtherSite(request.Origin, request.Referer, request.Host)) {
        LogFmt(lmtWarning, lmdInfo, kCategory, "Command %1 from another site refused",
               {request.DocumentPath});
        Deny(response);
        return;
      }
      // Only the pages of this session know its token: a command without
      // it (or with another session's) may have been sent by another site's
      // page, which the browser sends with the cookie when that page is on
      // the same host. It is not run.
      if (!had_session || !ConstantTimeEqual(request.Params.Get("TOKEN"), session->Token())) {
        LogFmt(lmtWarning, lmdInfo, kCategory,
               "Command %1 of account %2 from %3 without its page token refused",
               {WithoutControlCharacters(request.DocumentPath),
                WithoutControlCharacters(request.UserName), request.RemoteAddress});
        ShowErrorBox(*session, response, "error occured",
                     "your session has expired, nothing was changed: please try again",
                     "index.html");
        return;
      }
      ExecuteCommand(context_, state);
      return;
    }
    // Only a file inside the document root is sent; anything else ends in the 404 below.
    if (resolved.IsFile) {
      if (!resolved.Inside) {
        Deny(response);
        return;
      }
      ServeFile(state, resolved.Path);
      return;
    }
    response.Status = 404;
    response.ContentType = "text/html";
    response.Content = std::string("<html><head><title>Error</title></head><body><h1>") +
                       ReasonPhrase(404) + "</h1></body></html>";
  } catch (const std::exception& e) {
    // An exception is logged, and the response keeps whatever was filled before it.
    LogCause(lmtError, lmdAll, kCategory, " Exception: Exception", e.what());
  }
}

void TWebHandler::ServeFile(TRequestState& state, const std::string& path) {
  std::error_code ec;
  // A size that cannot be read is sent as 0 instead of failing; the file itself is sent by path,
  // not read here.
  const uintmax_t size = std::filesystem::file_size(path, ec);
  TWebResponse& response = state.Response;
  response.Status = 200;
  response.ContentType = mime_.TypeOf(path);
  response.FilePath = path;
  response.FileSize = ec ? 0 : size;
}

void TWebHandler::SessionPage(TRequestState& state, const std::shared_ptr<TWebSession>& session) {
  const TWebRequest& request = state.Request;
  std::string page = "<html><head><title>Virtual folder</title></head><body>";
  // With ?action=close the session is ended and none of its values are shown; otherwise one
  // parameter may be set and then the session is listed.
  if (SameText(request.Params.Get("action"), "close")) {
    sessions_.End(session->Id());
    page += "<h1>Session cleared</h1><p><a href=\"/sessions\">Back</a></p>";
  } else {
    const std::string name = request.Params.Get("ParamName");
    if (!name.empty()) {
      // A protected name gets a note instead; any other name is stored with the Param value, which
      // may be empty.
      if (IsProtected(name)) {
        page += "<p>" + HtmlEscape(name) + " is kept by the server and cannot be set here.</p>";
      } else {
        session->SetValue(name, request.Params.Get("Param"));
      }
    }
    // The values are read inside one Update, so the listing and NumViews come from the same view
    // of the session.
    session->Update([&](TSessionValues& s) {
      std::string raw;
      for (const auto& [key, value] : s.All()) {
        // The stored password is masked, and every other key and value is HTML-escaped, because
        // any of them may have come from the form above.
        const bool secret = SameText(key, "Password");
        raw +=
            HtmlEscape(key) + "=" + (secret ? std::string("********") : HtmlEscape(value)) + "\r\n";
      }
      page += "<h1>Session informations</h1>";
      page += "<table border=1>";
      page += "<tr><td>SessionID</td><td>" + HtmlEscape(session->Id()) + "</td></tr>";
      page += "<tr><td>Number of page requested during this session</td><td>" +
              HtmlEscape(s.Value("NumViews")) + "</td></tr>";
      page += "<tr><td>Session data (raw)</td><td><pre>" + raw + "</pre></td></tr>";
      page += "</table>";
      page += "<h1>Tools:</h1>";
      page += "<h2>Add new parameter</h2>";
      page += "<form method=\"POST\">";
      page += "<p>Name: <input type=\"text\" Name=\"ParamName\"></p>";
      page += "<p>value: <input type=\"text\" Name=\"Param\"></p>";
      page += "<p><input type=\"Submit\"><input type=\"reset\"></p>";
      page += "</form>";
      page += "<h2>Other:</h2>";
      // The close link reuses the request's own path, so it comes back to this page.
      page += "<p><a href=\"" + HtmlEscape(request.DocumentPath) +
              "?action=close\">Close current session</a></p>";
    });
  }
  page += "</body></html>";
  state.Response.Status = 200;
  state.Response.ContentType = "text/HTML";
  state.Response.Content = std::move(page);
}

}  // namespace halvane
