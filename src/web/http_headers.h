#pragma once
// The few header values the web administration reads beyond what the HTTP
// component parses: Basic credentials, one cookie, and where a request came
// from.

#include <optional>
#include <string>
#include <string_view>

namespace halvane {

struct TBasicCredentials {
  std::string UserName;
  std::string Password;
};

// The credentials of an "Authorization: Basic <base64 user:password>" value;
// none for another scheme or undecodable text.
std::optional<TBasicCredentials> ParseBasicAuthorization(std::string_view header);
// Standard base64 (padding optional); none for any other character.
std::optional<std::string> Base64Decode(std::string_view text);

// The value of cookie `name` in a "Cookie" header ("a=1; b=2"); empty when
// absent.
std::string CookieValue(std::string_view header, std::string_view name);

// "host:port" of an absolute URL ("http://host:port/path"); empty when the
// text has no scheme and host (an "Origin: null" as well).
std::string UrlAuthority(std::string_view url);

// Whether `address` (a dotted IPv4 or an IPv6 text) is this machine's
// loopback: 127.0.0.0/8 or ::1.
bool IsLoopbackAddress(std::string_view address);

// Whether an Origin or Referer value names another site than `host` (the
// request's Host header). Absent values name none.
bool FromOtherSite(std::string_view origin, std::string_view referer, std::string_view host);

}  // namespace halvane
