#pragma once
// Foreign text inside HTML, for the web administration's pages and the
// server list's.

#include <string>
#include <string_view>

namespace halvane {

// `text` safe inside HTML text and quoted attribute values: & < > " ' are
// written as character references, and so is %, so that a value placed into
// a page can never be read as a placeholder by a later replacement.
std::string HtmlEscape(std::string_view text);

}  // namespace halvane
