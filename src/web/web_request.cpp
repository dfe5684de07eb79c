/*
 * Decodes form-encoded text into ordered name/value lists and maps status codes to reason phrases
 * for the generic status page. AddEncoded splits on '&' and '=' and runs each part through
 * DecodeFormText. Get and Has scan the list in arrival order with names compared without regard to
 * case, so the first matching parameter is the one that counts.
 */
#include "web/web_request.h"

#include "common/text.h"

namespace halvane {

namespace {
// -1 marks a non-hex character, so a malformed escape such as "%zz" is copied through unchanged.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::string DecodeFormText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // '+' becomes a space here, but an escaped "%2B" decodes to a literal '+', so the two stay
    // distinct.
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
               HexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

void TRequestParams::AddEncoded(std::string_view encoded) {
  while (!encoded.empty()) {
    const size_t amp = encoded.find('&');
    std::string_view field = encoded.substr(0, amp);
    encoded = amp == std::string_view::npos ? std::string_view() : encoded.substr(amp + 1);
    // Empty fields from "a=1&&b=2" or a trailing '&' are skipped. A field without '=', such as
    // "flag", gets an empty value, and "=x" gets an empty name.
    if (field.empty()) continue;
    const size_t eq = field.find('=');
    std::string name = DecodeFormText(field.substr(0, eq));
    std::string value =
        eq == std::string_view::npos ? std::string() : DecodeFormText(field.substr(eq + 1));
    Add(std::move(name), std::move(value));
  }
}

void TRequestParams::Add(std::string name, std::string value) {
  items_.emplace_back(std::move(name), std::move(value));
}

// Returns a copy of the first match. An absent name and a present empty value both read empty, and
// Has tells them apart.
std::string TRequestParams::Get(std::string_view name) const {
  for (const auto& [key, value] : items_) {
    if (SameText(key, name)) return value;
  }
  return {};
}

bool TRequestParams::Has(std::string_view name) const {
  for (const auto& item : items_) {
    if (SameText(item.first, name)) return true;
  }
  return false;
}

const char* ReasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 304:
      return "Not Modified";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 413:
      return "Payload Too Large";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return "Unknown";
  }
}

}  // namespace halvane
