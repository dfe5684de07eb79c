// Feeds arbitrary bytes to the text the web administration takes from
// requests: form fields, Basic credentials, cookies, Origin and Referer,
// box links, and to the template replacement and the date format. Besides
// crashes and hangs, these are findings: a form value that does not survive
// encoding and decoding, an escaped value that still holds markup or a
// marker, a box link kept although it names a scheme or another host.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/date_time.h"
#include "common/text.h"
#include "web/html_text.h"
#include "web/http_headers.h"
#include "web/web_request.h"

using namespace halvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  TRequestParams params;
  params.AddEncoded(text);
  for (const auto& [name, value] : params.Items()) {
    TRequestParams again;
    again.AddEncoded(UrlEncode(name) + "=" + UrlEncode(value));
    if (again.Items().size() != 1 || again.Items()[0].first != name ||
        again.Items()[0].second != value) {
      __builtin_trap();
    }
  }

  const std::string escaped = HtmlEscape(text);
  if (escaped.find_first_of("<>\"'%") != std::string::npos) __builtin_trap();

  const std::string url = SafeRelativeUrl(text, "index.html");
  if (url != "index.html") {
    if (url != text || url.substr(0, 2) == "//") __builtin_trap();
    const size_t colon = url.find(':');
    if (colon != std::string::npos && colon < url.find_first_of("/?#")) __builtin_trap();
  }

  (void)ParseBasicAuthorization(text);
  (void)CookieValue(text, "IDHTTPSESSIONID");
  (void)FromOtherSite(text, text, "localhost:14534");

  const std::string replaced = ReplaceText(text, "%%A%%", "", true);
  if (FindText(replaced, "%%A%%") != std::string_view::npos &&
      FindText(text, "%%A%%") == std::string_view::npos) {
    __builtin_trap();
  }
  if (size <= 64) (void)FormatDateTime(text, 46380.75);
  return 0;
}
