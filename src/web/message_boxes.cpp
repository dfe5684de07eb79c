#include "web/message_boxes.h"

#include <string>

#include "web/html_text.h"

namespace halvane {

void ShowErrorBox(TWebResponse& response, std::string_view title, std::string_view text,
                  std::string_view url) {
  response.Redirect("error_box.html?error_title=" + UrlEncode(title) +
                    "&error_text=" + UrlEncode(text) + "&error_url=" + UrlEncode(url));
}

void ShowOkBox(TWebResponse& response, std::string_view title, std::string_view text,
               std::string_view url) {
  response.Redirect("ok_box.html?ok_title=" + UrlEncode(title) + "&ok_text=" + UrlEncode(text) +
                    "&ok_url=" + UrlEncode(url));
}

void ShowChoiceBox(TWebResponse& response, std::string_view title, std::string_view text,
                   std::string_view url_yes, std::string_view url_no, std::string_view yes,
                   std::string_view no) {
  response.Redirect("choice_box.html?choice_title=" + UrlEncode(title) +
                    "&choice_text=" + UrlEncode(text) + "&choice_url_yes=" + UrlEncode(url_yes) +
                    "&choice_url_no=" + UrlEncode(url_no) + "&choice_yes=" + UrlEncode(yes) +
                    "&choice_no=" + UrlEncode(no));
}

}  // namespace halvane
