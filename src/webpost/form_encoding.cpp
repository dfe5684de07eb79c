/*
 * Encodes form fields for an HTTP body: EncodeForm joins the pairs and passes each value through
 * PercentEncode.
 */
#include "webpost/form_encoding.h"

namespace halvane {

std::string PercentEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // Working on the unsigned byte keeps bytes above 0x7F from indexing kHex with a negative
    // value; "/" (0x2F) becomes "%2F".
    const auto byte = static_cast<unsigned char>(c);
    const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                            (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' ||
                            byte == '_' || byte == '~';
    if (unreserved) {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  return out;
}

std::string EncodeForm(const TFormFields& fields) {
  std::string body;
  for (const auto& [name, value] : fields) {
    // An empty field list gives an empty body; "&" goes only between pairs.
    if (!body.empty()) body += '&';
    body += name;
    body += '=';
    body += PercentEncode(value);
  }
  return body;
}

}  // namespace halvane
