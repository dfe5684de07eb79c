#pragma once
// The three message boxes of the web administration. A box is kept in the
// session (TWebSession::KeepBox) and the answer redirects to its page with
// nothing but the box's id ("error_box.html?box=<id>"): the page then shows
// the texts and the targets the server composed, never ones a link from
// elsewhere could put into its URL. A later box in the same request replaces
// an earlier one.

#include <string_view>

#include "web/web_request.h"
#include "web/web_session.h"

namespace halvane {

void ShowErrorBox(TWebSession& session, TWebResponse& response, std::string_view title,
                  std::string_view text, std::string_view url);
void ShowOkBox(TWebSession& session, TWebResponse& response, std::string_view title,
               std::string_view text, std::string_view url);
// `url_yes` is a command: the session's page token is added to it.
void ShowChoiceBox(TWebSession& session, TWebResponse& response, std::string_view title,
                   std::string_view text, std::string_view url_yes, std::string_view url_no,
                   std::string_view yes, std::string_view no);

}  // namespace halvane
