#pragma once
// TWebHandler: answers one request of the web administration, apart from the
// HTTP component (which TWebInterface puts in front of it).
//
// Every request must carry Basic credentials of an account of some virtual
// server (CheckLogin); wrong ones are answered after a delay that grows per
// client address, missing ones at once, both with the 401 challenge. An
// authenticated request gets a session (the IDHTTPSESSIONID cookie), and is
// then answered with the session page (any path beginning "/session"), a
// template page, a command or a plain file of the document root. Nothing
// outside the root is served (403); a command sent from another site's page
// is refused (403).
//
// Called on the HTTP connection threads, several at a time; it keeps no
// per-request state. The sessions, delays and MIME table are thread-safe.

#include <chrono>
#include <functional>

#include "web/login_delay.h"
#include "web/mime_table.h"
#include "web/page_renderer.h"
#include "web/web_context.h"
#include "web/web_request.h"
#include "web/web_session.h"

namespace halvane {

inline constexpr const char* kRealm = "Halvane Server";

class TWebHandler {
 public:
  // Holds back an answer to wrong credentials; returns early when the
  // service is being released.
  using TWaitFunction = std::function<void(std::chrono::milliseconds)>;

  TWebHandler(const TWebContext& context, TSessionList& sessions, TLoginDelays& delays,
              const TMimeTable& mime, TWaitFunction wait);

  void Handle(const TWebRequest& request, TWebResponse& response);

 private:
  void SessionPage(TRequestState& state, const std::shared_ptr<TWebSession>& session);
  void ServeFile(TRequestState& state, const std::string& path);

  const TWebContext& context_;
  TSessionList& sessions_;
  TLoginDelays& delays_;
  const TMimeTable& mime_;
  TWaitFunction wait_;
  TPageRenderer renderer_;
};

}  // namespace halvane
