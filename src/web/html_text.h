#pragma once
// Escaping for the two places where the web pages carry foreign text: HTML
// (page bodies and attribute values) and URLs (redirect query strings).

#include <string>
#include <string_view>

#include "common/html_escape.h"

namespace halvane {

// Percent-encodes every byte but letters, digits and - _ . ~ (a query
// parameter value that arrives intact, "&", "#", "?", "=" and spaces included).
std::string UrlEncode(std::string_view text);

// `url` when it is a relative reference on this site (no scheme, no "//"
// host, no backslash or control character); `fallback` otherwise. Keeps a
// crafted box link from leading to another site or to a script URL.
std::string SafeRelativeUrl(std::string_view url, std::string_view fallback);

}  // namespace halvane
