#include "web/html_text.h"

namespace halvane {

std::string UrlEncode(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_' || c == '.' || c == '~';
    if (plain) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string SafeRelativeUrl(std::string_view url, std::string_view fallback) {
  bool safe = url.substr(0, 2) != "//";
  bool before_path = true;
  for (char ch : url) {
    const auto c = static_cast<unsigned char>(ch);
    // Browsers drop blanks and control characters and read "\" as "/", so
    // any of them could hide a "//host" or a scheme.
    if (c <= 0x20 || c == 0x7f || c == '\\') safe = false;
    if (c == '/' || c == '?' || c == '#') before_path = false;
    // A colon before the first "/", "?" or "#" ends a scheme ("javascript:").
    if (before_path && c == ':') safe = false;
  }
  return std::string(safe ? url : fallback);
}

}  // namespace halvane
