#pragma once
// THttpUrl: the parts of an http:// or https:// URL that a request needs.

#include <optional>
#include <string>
#include <string_view>

namespace halvane {

struct THttpUrl {
  bool Secure = false;  // https
  std::string Host;     // a name, an IPv4 address, or an IPv6 address without brackets
  int Port = 80;
  std::string Target = "/";  // path and query, never empty

  // Back to text, e.g. "https://[::1]:8443/a?b".
  std::string Text() const;
};

// Accepts "http://" and "https://" URLs (scheme in any case) with an optional
// port and path; user information and fragments are refused, as is any
// character that could not go into a request line.
std::optional<THttpUrl> ParseHttpUrl(std::string_view text);

// The URL a redirect's Location names, seen from `base`: an absolute URL, a
// network-path ("//host/..."), an absolute path, or a path relative to
// `base`'s directory.
std::optional<THttpUrl> ResolveLocation(const THttpUrl& base, std::string_view location);

}  // namespace halvane
