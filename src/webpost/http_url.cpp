#include "webpost/http_url.h"

#include <cctype>

#include "common/text.h"

namespace halvane {

namespace {

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && SameText(text.substr(0, prefix.size()), prefix);
}

// What may stand in a request line unescaped: printable ASCII without blanks.
bool ValidTarget(std::string_view target) {
  // A target must start with "/" and contain no byte at or below the space or from DEL up, so "/a
  // b" is refused.
  if (target.empty() || target.front() != '/') return false;
  for (const char c : target) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7f) return false;
  }
  return true;
}

bool ValidHostName(std::string_view host) {
  if (host.empty()) return false;
  for (const char c : host) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.' && c != '_') {
      return false;
    }
  }
  return true;
}

bool ValidIPv6(std::string_view host) {
  if (host.empty()) return false;
  for (const char c : host) {
    if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return false;
  }
  return true;
}

// The target without a fragment; a bare query gets the root path.
std::string TargetOf(std::string_view rest) {
  // The fragment is cut first: "?a#b" gives "/?a", and "" or "#x" gives "/".
  rest = rest.substr(0, rest.find('#'));
  if (rest.empty()) return "/";
  if (rest.front() == '?') return "/" + std::string(rest);
  return std::string(rest);
}

}  // namespace

std::string THttpUrl::Text() const {
  std::string text = Secure ? "https://" : "http://";
  text += Host.find(':') != std::string::npos ? "[" + Host + "]" : Host;
  // Only the scheme's default port (443 or 80) is left out, so port 80 on an https URL is still
  // written.
  if (Port != (Secure ? 443 : 80)) text += ":" + std::to_string(Port);
  return text + Target;
}

std::optional<THttpUrl> ParseHttpUrl(std::string_view text) {
  THttpUrl url;
  if (StartsWithNoCase(text, "http://")) {
    text.remove_prefix(7);
  } else if (StartsWithNoCase(text, "https://")) {
    text.remove_prefix(8);
    url.Secure = true;
    url.Port = 443;
  } else {
    return std::nullopt;
  }
  const size_t end = text.find_first_of("/?#");
  std::string_view authority = text.substr(0, end);
  const std::string_view rest = end == std::string_view::npos ? "" : text.substr(end);
  if (authority.find('@') != std::string_view::npos) return std::nullopt;

  std::string_view port;
  if (!authority.empty() && authority.front() == '[') {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    url.Host = std::string(authority.substr(1, close - 1));
    if (!ValidIPv6(url.Host)) return std::nullopt;
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port = after.substr(1);
    }
  } else {
    const size_t colon = authority.find(':');
    url.Host = std::string(authority.substr(0, colon));
    if (!ValidHostName(url.Host)) return std::nullopt;
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  if (authority.find(':') != std::string_view::npos && authority.back() == ':') return std::nullopt;
  if (!port.empty()) {
    long long value = 0;
    // The port must be at most five characters, start with a digit, and have a value from 1 to
    // 65535: "8443" passes, while "0" and "70000" do not.
    if (port.size() > 5 || !ParseInt(port, value) || value < 1 || value > 65535 ||
        !std::isdigit(static_cast<unsigned char>(port.front()))) {
      return std::nullopt;
    }
    url.Port = static_cast<int>(value);
  }
  url.Target = TargetOf(rest);
  if (!ValidTarget(url.Target)) return std::nullopt;
  return url;
}

std::optional<THttpUrl> ResolveLocation(const THttpUrl& base, std::string_view location) {
  const std::string trimmed = Trim(location);
  std::string_view loc = trimmed;
  if (loc.empty()) return std::nullopt;
  // A scheme ("name:" before any "/", "?" or "#"): only http and https will do.
  const size_t colon = loc.find(':');
  if (colon != std::string_view::npos && colon > 0 && colon < loc.find_first_of("/?#") &&
      std::isalpha(static_cast<unsigned char>(loc.front()))) {
    return ParseHttpUrl(loc);
  }
  if (loc.starts_with("//")) {
    return ParseHttpUrl(std::string(base.Secure ? "https:" : "http:") + std::string(loc));
  }
  THttpUrl url = base;
  if (loc.front() == '/') {
    url.Target = TargetOf(loc);
  } else {
    // A relative path replaces the last segment of the base path and ignores its query: base
    // "/a/b?q" with "c?d" gives "/a/c?d".
    const std::string_view path = std::string_view(base.Target).substr(0, base.Target.find('?'));
    const std::string directory(path.substr(0, path.rfind('/') + 1));
    url.Target = TargetOf(directory + std::string(loc));
  }
  if (!ValidTarget(url.Target)) return std::nullopt;
  return url;
}

}  // namespace halvane
