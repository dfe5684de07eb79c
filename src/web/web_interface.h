#pragma once
// TWebInterface: the browser-based administration of the process, an HTTP
// server (cpp-httplib) in front of TWebHandler.
//
// Created by start-up when "HTTPServer Enabled" holds and released by the
// shutdown. It listens on "HTTPServer Port" (on "BoundToIp" when set) with
// one thread per connection, serves the pages of the "httpdocs" folder of
// the working directory the process has when it is created, and keeps the
// browser sessions with a cleaner thread. Its destructor returns when the
// accept thread, every connection thread and the cleaner have ended; an
// answer held back for wrong credentials is cut short by it, and so is every
// connection's wait. Idle connections are closed after 2 s; THttpFront bounds
// the connections per address and in all, and the time a request may take
// to arrive.
//
// With "HTTPServer CertFile" and "HTTPServer KeyFile" set the port speaks
// HTTPS only: the session cookie is marked Secure, every answer carries
// Strict-Transport-Security, and a certificate renewed on disk is used from
// the next connection on (within a second of the change). A certificate that
// cannot be read keeps the web administration from starting.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <string>
#include <thread>

#include "common/clock.h"
#include "common/mutex.h"
#include "common/thread_annotations.h"
#include "host/startup.h"
#include "web/document_root.h"
#include "web/http_front.h"
#include "web/login_delay.h"
#include "web/mime_table.h"
#include "web/session_cleaner.h"
#include "web/web_context.h"
#include "web/web_handler.h"
#include "web/web_session.h"

namespace halvane {

class TWebInterface : public TProcessService {
 public:
  struct TOptions {
    // Empty: the working directory + "/httpdocs".
    std::string DocumentRoot;
    std::string MimeTypesPath = kSystemMimeTypes;
    // -1: "HTTPServer Port"; 0: any free port (tests).
    int Port = -1;
    const TClock* Clock = &SystemClock();
    // How an answer to wrong credentials is held back; empty: a wait that
    // the release cuts short.
    TWebHandler::TWaitFunction Wait;
    std::function<TDateTime()> Now = NowDateTime;
    THttpFront::TLimits Limits;
  };

  // Null when the HTTP server cannot listen (logged, and `why` says it).
  static std::unique_ptr<TWebInterface> Create(const TServiceContext& context, TOptions options,
                                               std::string* why = nullptr);
  ~TWebInterface() override;

  // "web administration http://localhost:14534/", with a note when the
  // pages are missing.
  std::string Describe() const override;
  // The port it listens on.
  int Port() const { return port_; }
  const std::string& DocumentRootPath() const { return root_.Path(); }
  TSessionList& Sessions() { return sessions_; }
  TLoginDelays& Delays() { return delays_; }
  bool Tls() const { return tls_ != nullptr; }
  // The connections held per source address.
  const TAddressSlots& Slots() const { return http_->Slots(); }
  // Reads the certificate files again now (for a reload signal); false when
  // the port speaks plain HTTP or the files are unusable (the old
  // certificate stays).
  bool ReloadCertificate(std::string* why = nullptr);

 private:
  TWebInterface(const TServiceContext& context, TOptions options);
  bool Listen(std::string* why);
  void Serve(const httplib::Request& req, httplib::Response& res);
  void HoldBack(std::chrono::milliseconds delay) EXCLUDES(stop_lock_);

  const TServiceContext service_;
  TOptions options_;
  TDocumentRoot root_;
  TMimeTable mime_;
  TWebContext context_;
  TSessionList sessions_;
  TLoginDelays delays_;
  TWebHandler handler_;
  std::unique_ptr<TTlsCertificate> tls_;
  std::unique_ptr<THttpFront> http_;
  std::atomic<bool> warned_plain_basic_{false};
  std::thread listen_thread_;
  std::atomic<bool> listening_{false};
  std::unique_ptr<TSessionCleaner> cleaner_;
  int port_ = 0;

  TMutex stop_lock_;
  std::condition_variable_any stop_wake_;
  bool stopping_ GUARDED_BY(stop_lock_) = false;
};

}  // namespace halvane
