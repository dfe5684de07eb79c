#pragma once
// What the web administration reads of an HTTP request and sets on its
// answer, apart from the HTTP component: the pages, commands and the session
// logic work on these plain records, and the front end translates them from
// and to the wire.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halvane {

// Request parameters in arrival order (a posted form's fields first, then
// the query string's); names compare without regard to case and the first
// match wins.
class TRequestParams {
 public:
  // Adds the fields of "a=1&b=x+y" (percent-decoded, "+" as a space).
  void AddEncoded(std::string_view encoded);
  void Add(std::string name, std::string value);
  // The value of the first parameter of that name; empty when absent.
  std::string Get(std::string_view name) const;
  bool Has(std::string_view name) const;
  const std::vector<std::pair<std::string, std::string>>& Items() const { return items_; }

 private:
  std::vector<std::pair<std::string, std::string>> items_;
};

// "%41+b" → "A b".
std::string DecodeFormText(std::string_view text);

struct TWebRequest {
  std::string Method;        // "GET", "POST", "HEAD"
  std::string DocumentPath;  // the URL path, decoded, without the query
  TRequestParams Params;
  bool HasCredentials = false;  // an Authorization header with Basic credentials
  std::string UserName;
  std::string Password;
  std::string SessionId;  // the IDHTTPSESSIONID cookie, empty when absent
  std::string RemoteAddress;
  std::string Host;     // the Host header
  std::string Origin;   // the Origin header, empty when absent
  std::string Referer;  // the Referer header, empty when absent
};

struct TWebResponse {
  int Status = 200;
  std::string ContentType;
  std::string Content;
  std::string Location;  // set by Redirect()
  std::string Realm;     // when set, the answer is 401 with a Basic challenge
  // A plain file sent from disk (Content stays empty).
  std::string FilePath;
  uint64_t FileSize = 0;
  // A new session whose cookie the answer sets.
  std::string NewSessionId;

  void Redirect(std::string url) {
    Status = 302;
    Location = std::move(url);
  }
  bool HasBody() const { return !Content.empty() || !FilePath.empty(); }
};

// The standard reason phrase of an HTTP status code ("Not Found").
const char* ReasonPhrase(int status);

}  // namespace halvane
