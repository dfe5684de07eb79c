/*
 * Runs the web administration's HTTP server: it checks the TLS settings, binds the port, starts a
 * listen thread and a session cleaner, and sends every GET and POST through Serve. Serve turns the
 * httplib request into a TWebRequest with ReadRequest, lets the handler fill a TWebResponse, and
 * writes that back with WriteResponse, so the handler never sees httplib types. The destructor
 * sets stopping_ under stop_lock_ to cut short HoldBack waits, then stops and joins the listen
 * thread and drops the cleaner. Create is the way in, since a failed Listen yields null instead of
 * a half-started object.
 */
#include "web/web_interface.h"

#include <sys/socket.h>

#include <filesystem>
#include <fstream>

#include <httplib.h>

#include "common/text.h"
#include "logging/log.h"
#include "web/connection_threads.h"
#include "web/http_headers.h"

namespace halvane {

namespace {

constexpr const char* kCategory = "WEBINTERFACE";
// Time limits in seconds and the body cap (1 << 20 = 1,048,576 bytes) that Listen hands to the
// HTTP front.
constexpr time_t kKeepAliveSeconds = 2;
constexpr time_t kStallSeconds = 3;
constexpr size_t kMaxBody = 1 << 20;
// Browsers keep a year of "HTTPS only" for the host once they saw it.
constexpr const char* kStrictTransport = "max-age=31536000";

// If the working directory cannot be read, ec absorbs the error and current_path returns an empty
// path, so the result is the relative path "httpdocs".
std::string DefaultDocumentRoot() {
  std::error_code ec;
  return (std::filesystem::current_path(ec) / "httpdocs").string();
}

// A form body is parsed only for POST with an urlencoded Content-Type, compared lower-cased and by
// prefix so a charset suffix still matches. Its fields go in before the query's, so Get, which
// takes the first match, prefers the posted value when a name appears in both.
TWebRequest ReadRequest(const httplib::Request& req) {
  TWebRequest request;
  request.Method = req.method;
  request.DocumentPath = req.path;
  if (req.method == "POST" && LowerCase(req.get_header_value("Content-Type"))
                                  .starts_with("application/x-www-form-urlencoded")) {
    request.Params.AddEncoded(req.body);
  }
  // The query is taken from the raw target after the first '?' and decoded by TRequestParams, not
  // read from httplib's parsed params.
  const size_t query = req.target.find('?');
  if (query != std::string::npos) request.Params.AddEncoded(req.target.substr(query + 1));
  // HasCredentials stays false when the header is present but does not parse as Basic, so such a
  // request is treated like one without credentials.
  if (req.has_header("Authorization")) {
    if (auto credentials = ParseBasicAuthorization(req.get_header_value("Authorization"))) {
      request.HasCredentials = true;
      request.UserName = std::move(credentials->UserName);
      request.Password = std::move(credentials->Password);
    }
  }
  request.SessionId = CookieValue(req.get_header_value("Cookie"), kSessionCookie);
  request.RemoteAddress = req.remote_addr;
  request.Host = req.get_header_value("Host");
  request.Origin = req.get_header_value("Origin");
  request.Referer = req.get_header_value("Referer");
  return request;
}

// A non-empty Realm forces 401 whatever Status says. The body is chosen in this order: a file
// streamed from disk, an empty body for a zero-length file, a generic status page when Content is
// empty, else Content (text/html when no type is given).
void WriteResponse(const TWebResponse& response, httplib::Response& res, bool tls) {
  res.status = response.Status;
  // Sent on every answer, errors included, and only when the port speaks TLS.
  if (tls) res.set_header("Strict-Transport-Security", kStrictTransport);
  if (!response.Realm.empty()) {
    res.status = 401;
    res.set_header("WWW-Authenticate", "Basic realm=\"" + response.Realm + "\"");
  }
  if (!response.Location.empty()) res.set_header("Location", response.Location);
  // The session cookie covers the whole site, is hidden from scripts and withheld on cross-site
  // requests, and is marked Secure only over TLS so that a plain-HTTP setup still gets it back.
  if (!response.NewSessionId.empty()) {
    res.set_header("Set-Cookie", std::string(kSessionCookie) + "=" + response.NewSessionId +
                                     "; Path=/; HttpOnly; SameSite=Strict" +
                                     (tls ? "; Secure" : ""));
  }
  if (!response.FilePath.empty() && response.FileSize > 0) {
    // Shared by the provider lambda's copies so that one stream serves the whole answer; the file
    // is opened when the answer is written, not when the handler measured it.
    auto file = std::make_shared<std::ifstream>(response.FilePath, std::ios::binary);
    res.set_content_provider(
        static_cast<size_t>(response.FileSize), response.ContentType,
        [file](size_t offset, size_t length, httplib::DataSink& sink) {
          // Each call serves at most 64 KiB from the requested offset, and httplib asks again for
          // the rest, so a 100 KiB file takes one 64 KiB read and one 36 KiB read.
          char buffer[64 * 1024];
          file->seekg(static_cast<std::streamoff>(offset));
          file->read(buffer, static_cast<std::streamsize>(std::min(length, sizeof buffer)));
          const std::streamsize got = file->gcount();
          // A file that shrank since it was measured ends the connection.
          if (got <= 0) return false;
          sink.write(buffer, static_cast<size_t>(got));
          return true;
        });
    return;
  }
  // A zero-length file gets an empty body with the file's type instead of the generic status page
  // below.
  if (!response.FilePath.empty()) {
    res.set_content("", response.ContentType);
    return;
  }
  // With no body given, status 404 becomes "<HTML><BODY><B>404 Not Found</B></BODY></HTML>". The
  // status used is the one after the Realm override, so a challenge shows 401 Unauthorized.
  if (response.Content.empty()) {
    res.set_content("<HTML><BODY><B>" + std::to_string(res.status) + " " +
                        ReasonPhrase(res.status) + "</B></BODY></HTML>",
                    "text/html");
    return;
  }
  res.set_content(response.Content,
                  response.ContentType.empty() ? "text/html" : response.ContentType);
}

}  // namespace

std::unique_ptr<TWebInterface> TWebInterface::Create(const TServiceContext& context,
                                                     TOptions options, std::string* why) {
  std::unique_ptr<TWebInterface> web(new TWebInterface(context, std::move(options)));
  if (!web->Listen(why)) return nullptr;
  return web;
}

// Members are built in declaration order, so root_ exists before context_ takes it and handler_
// gets references to members already constructed. mime_ is filled in the body before Listen runs,
// so no request sees it empty. Without an injected Wait, delays go through HoldBack so that the
// destructor can cut them short.
TWebInterface::TWebInterface(const TServiceContext& context, TOptions options)
    : service_(context),
      options_(std::move(options)),
      root_(options_.DocumentRoot.empty() ? DefaultDocumentRoot() : options_.DocumentRoot),
      context_{context.Settings, context.Servers, context.Database, root_, options_.Now},
      sessions_(*options_.Clock),
      delays_(*options_.Clock),
      handler_(
          context_, sessions_, delays_, mime_,
          options_.Wait ? options_.Wait
                        : [this](std::chrono::milliseconds delay) { HoldBack(delay); }) {
  // A missing MIME table or document root is only logged; the server still starts, and Describe
  // notes the missing root.
  if (!mime_.Load(options_.MimeTypesPath)) {
    LogFmt(lmtWarning, lmdImportant, kCategory, "cannot read the file types of %1",
           {options_.MimeTypesPath});
  }
  if (!root_.Exists()) {
    LogFmt(lmtWarning, lmdImportant, kCategory, "document root %1 does not exist", {root_.Path()});
  }
}

// TLS is checked before anything is bound, the port is bound before the listen thread starts, and
// the cleaner starts only after a successful bind, so a failed Listen leaves no thread behind.
bool TWebInterface::Listen(std::string* why) {
  const TProcessSettings& settings = service_.Settings;
  // Either setting asks for HTTPS, and only one of the two set is an error rather than a fallback
  // to plain HTTP.
  if (!settings.HTTPServerCertFile.empty() || !settings.HTTPServerKeyFile.empty()) {
    std::string reason;
    if (settings.HTTPServerCertFile.empty() || settings.HTTPServerKeyFile.empty()) {
      reason = "\"HTTPServer CertFile\" and \"HTTPServer KeyFile\" must both be set";
    } else {
      tls_ = TTlsCertificate::Load(settings.HTTPServerCertFile, settings.HTTPServerKeyFile, &reason,
                                   *options_.Clock);
    }
    if (!tls_) {
      // Never plain HTTP in place of the HTTPS the operator asked for.
      Log(lmtError, lmdImportant, kCategory, "no HTTPS certificate: " + reason);
      if (why) *why = "no HTTPS certificate: " + reason;
      return false;
    }
  }
  http_ = std::make_unique<THttpFront>(options_.Limits, tls_.get(), *options_.Clock);
  THttpFront& http = *http_;
  // Without SO_REUSEPORT (the library's default), so that a port another
  // process listens on is reported as taken instead of being shared.
  http.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  // One thread per admitted connection, and a few for those being refused.
  http.new_task_queue = [total = options_.Limits.Total] {
    return new TConnectionThreads(total + THttpFront::kRefusalThreads);
  };
  http.set_keep_alive_timeout(kKeepAliveSeconds);
  http.set_read_timeout(kStallSeconds, 0);
  http.set_write_timeout(kStallSeconds, 0);
  http.set_payload_max_length(kMaxBody);
  const auto serve = [this](const httplib::Request& req, httplib::Response& res) {
    Serve(req, res);
  };
  // Every path of GET and POST goes to Serve; telling pages, commands and files apart is the
  // handler's job.
  http.Get(".*", serve);
  http.Post(".*", serve);
  // Reached only for what escapes Serve's own catch, such as an exception thrown by WriteResponse
  // or one not derived from std::exception.
  http.set_exception_handler(
      [](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        Log(lmtError, lmdAll, kCategory, " Exception: Exception");
        res.status = 500;
      });

  const std::string& bound = service_.Settings.BoundToIp;
  const std::string host = bound.empty() ? "0.0.0.0" : bound;
  // A non-negative options_.Port overrides the setting. 0 binds any free port and records it,
  // 1..65535 binds exactly that port, and anything else (e.g. 70000) takes neither branch and
  // fails below.
  const int64_t wanted = options_.Port >= 0 ? options_.Port : service_.Settings.HTTPServerPort;
  bool bound_ok = false;
  if (wanted == 0) {
    port_ = http.bind_to_any_port(host);
    bound_ok = port_ > 0;
  } else if (wanted > 0 && wanted <= 65535) {
    port_ = static_cast<int>(wanted);
    bound_ok = http.bind_to_port(host, port_);
  }
  if (!bound_ok) {
    const std::string reason = "cannot listen on " + host + " port " + std::to_string(wanted);
    Log(lmtError, lmdImportant, kCategory, reason);
    if (why) *why = reason + " (in use, or not an address of this machine)";
    http_.reset();
    return false;
  }
  http.WidenBacklog(static_cast<int>(options_.Limits.Total));
  // Set before the thread starts so that the destructor, which checks it, cannot miss a loop that
  // has not started running yet; the thread clears it when listen_after_bind returns on its own.
  listening_ = true;
  listen_thread_ = std::thread([this] {
    http_->listen_after_bind();
    listening_ = false;
  });
  cleaner_ = std::make_unique<TSessionCleaner>(sessions_);
  LogFmt(lmtAll, lmdInfo, kCategory, "web administration on %1 port %2 (%3), pages from %4",
         {host, port_, tls_ ? "HTTPS" : "HTTP", root_.Path()});
  return true;
}

// Held-back answers are woken first so connection threads do not sit out their delay, then the
// listen loop is stopped and joined, and only then is the cleaner that works on sessions_ dropped.
TWebInterface::~TWebInterface() {
  {
    TMutexLock guard(stop_lock_);
    stopping_ = true;
  }
  stop_wake_.notify_all();
  if (listen_thread_.joinable()) {
    // stop() acts only once the listen loop runs, and only once.
    while (listening_ && !http_->is_running()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (listening_) http_->stop();
    listen_thread_.join();
  }
  cleaner_.reset();
}

std::string TWebInterface::Describe() const {
  const std::string& bound = service_.Settings.BoundToIp;
  const std::string host = bound.empty() || bound == "0.0.0.0" ? "localhost" : bound;
  std::string line = std::string("web administration ") + (tls_ ? "https://" : "http://") + host +
                     ":" + std::to_string(port_) + "/";
  if (!root_.Exists()) line += " (no pages: " + root_.Path() + " is missing)";
  return line;
}

// Returns after `delay`, or at once when stopping_ is set, also when it was set before the call,
// because wait_for checks the predicate first.
void TWebInterface::HoldBack(std::chrono::milliseconds delay) {
  TMutexLock guard(stop_lock_);
  stop_wake_.wait_for(stop_lock_, delay, [this]() REQUIRES(stop_lock_) { return stopping_; });
}

bool TWebInterface::ReloadCertificate(std::string* why) {
  if (!tls_) return false;
  return tls_->ReloadCertificate(why);
}

void TWebInterface::Serve(const httplib::Request& req, httplib::Response& res) {
  TWebResponse response;
  try {
    const TWebRequest request = ReadRequest(req);
    // exchange is evaluated last, so credential-less requests, TLS and loopback logins do not use
    // up the single warning.
    if (!tls_ && request.HasCredentials && !IsLoopbackAddress(request.RemoteAddress) &&
        !warned_plain_basic_.exchange(true)) {
      LogFmt(lmtWarning, lmdImportant, kCategory,
             "a password reached the web administration over plain HTTP from %1: anybody on the "
             "way can read it; set \"HTTPServer CertFile\" and \"HTTPServer KeyFile\"",
             {request.RemoteAddress});
    }
    handler_.Handle(request, response);
  } catch (const std::exception& e) {
    LogCause(lmtError, lmdAll, kCategory, " Exception: Exception", e.what());
  }
  WriteResponse(response, res, tls_ != nullptr);
  // A range of a page or file (THttpFront has bounded the ranges).
  if (res.status == 200 && !req.ranges.empty()) res.status = 206;
}

}  // namespace halvane
