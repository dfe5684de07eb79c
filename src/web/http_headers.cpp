/*
 * Reads Basic credentials, one cookie and the source authority of a request from raw header text.
 * All parsing works on string views without allocation, except for the returned strings.
 */
#include "web/http_headers.h"

#include "common/text.h"

namespace halvane {

namespace {
int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}
}  // namespace

std::optional<std::string> Base64Decode(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    const int value = Base64Value(c);
    if (value < 0) return std::nullopt;
    // Each character adds 6 bits, and a byte is emitted once 8 have gathered. For example, three
    // characters give 18 bits, two bytes and 2 leftover bits that are discarded. Older bits
    // shifted out of the 32-bit word are never read again.
    bits = (bits << 6) | static_cast<uint32_t>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  return out;
}

std::optional<TBasicCredentials> ParseBasicAuthorization(std::string_view header) {
  const std::string trimmed = Trim(header);
  std::string_view value = trimmed;
  if (value.size() < 6 || !SameText(value.substr(0, 6), "Basic ")) return std::nullopt;
  const std::optional<std::string> decoded = Base64Decode(Trim(value.substr(6)));
  if (!decoded) return std::nullopt;
  // Without a colon, the whole decoded text becomes the user name and the password stays empty.
  const size_t colon = decoded->find(':');
  TBasicCredentials credentials;
  credentials.UserName = decoded->substr(0, colon);
  if (colon != std::string::npos) credentials.Password = decoded->substr(colon + 1);
  return credentials;
}

std::string CookieValue(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    const size_t semicolon = header.find(';');
    const std::string pair = Trim(header.substr(0, semicolon));
    header =
        semicolon == std::string_view::npos ? std::string_view() : header.substr(semicolon + 1);
    const size_t eq = pair.find('=');
    // Pairs without "=" are skipped, and the first pair whose trimmed name matches wins.
    if (eq != std::string::npos && Trim(std::string_view(pair).substr(0, eq)) == name) {
      return Trim(std::string_view(pair).substr(eq + 1));
    }
  }
  return {};
}

std::string UrlAuthority(std::string_view url) {
  const size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0) return {};
  std::string_view rest = url.substr(scheme_end + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  const size_t at = rest.rfind('@');
  if (at != std::string_view::npos) rest.remove_prefix(at + 1);
  return std::string(rest);
}

bool FromOtherSite(std::string_view origin, std::string_view referer, std::string_view host) {
  for (std::string_view source : {origin, referer}) {
    if (source.empty()) continue;
    const std::string authority = UrlAuthority(source);
    // A present value with no parsable authority also counts as another site.
    if (authority.empty() || !SameText(authority, Trim(host))) return true;
  }
  return false;
}

bool IsLoopbackAddress(std::string_view address) {
  // "::ffff:127." covers IPv4-mapped IPv6 loopback addresses.
  return address.starts_with("127.") || address == "::1" || address.starts_with("::ffff:127.");
}

}  // namespace halvane
