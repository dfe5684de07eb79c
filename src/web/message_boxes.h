#pragma once
// The three message boxes of the web administration: each answer is a
// redirect to the box's page with the texts as query parameters, every value
// percent-encoded so that it arrives as it was sent. A later box in the same
// request replaces an earlier one.

#include <string_view>

#include "web/web_request.h"

namespace halvane {

void ShowErrorBox(TWebResponse& response, std::string_view title, std::string_view text,
                  std::string_view url);
void ShowOkBox(TWebResponse& response, std::string_view title, std::string_view text,
               std::string_view url);
void ShowChoiceBox(TWebResponse& response, std::string_view title, std::string_view text,
                   std::string_view url_yes, std::string_view url_no, std::string_view yes,
                   std::string_view no);

}  // namespace halvane
