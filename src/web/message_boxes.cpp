/*
 * Builds each box as a TMessageBox whose first field names the page that shows it, stores it
 * through the session and answers with a redirect carrying only the id that KeepBox returns; the
 * choice box first adds the session token to its yes target.
 */
#include "web/message_boxes.h"

#include <string>

#include "web/html_text.h"

namespace halvane {

namespace {

void Show(TWebSession& session, TWebResponse& response, TMessageBox box) {
  // Page is copied before the box is moved into KeepBox, because the order in which the
  // concatenation evaluates its operands is not fixed, and reading box.Page there could see a
  // moved-from box.
  const std::string page = box.Page;
  response.Redirect(page + "?box=" + session.KeepBox(std::move(box)));
}

}  // namespace

void ShowErrorBox(TWebSession& session, TWebResponse& response, std::string_view title,
                  std::string_view text, std::string_view url) {
  Show(session, response,
       {"error_box.html", std::string(title), std::string(text), std::string(url), "", "", ""});
}

void ShowOkBox(TWebSession& session, TWebResponse& response, std::string_view title,
               std::string_view text, std::string_view url) {
  Show(session, response,
       {"ok_box.html", std::string(title), std::string(text), std::string(url), "", "", ""});
}

void ShowChoiceBox(TWebSession& session, TWebResponse& response, std::string_view title,
                   std::string_view text, std::string_view url_yes, std::string_view url_no,
                   std::string_view yes, std::string_view no) {
  std::string target(url_yes);
  // A target that already has a query gets "&", so "x.html?id=3" becomes
  // "x.html?id=3&token=<token>", and "x.html" becomes "x.html?token=<token>".
  target += target.find('?') == std::string::npos ? "?" : "&";
  target += "token=" + session.Token();
  Show(session, response,
       {"choice_box.html", std::string(title), std::string(text), std::move(target),
        std::string(url_no), std::string(yes), std::string(no)});
}

}  // namespace halvane
