#pragma once
// One HTTP request over cpp-httplib's client, as the announcer and the
// address lookup make them: IPv4 (the voice servers serve IPv4 only, so the
// list must see the address that players can reach), certificates of
// https:// servers checked against the system's store, redirects followed,
// every step bounded in time, the reply's size limited.
//
// Thread safety: HttpRequest may run on any number of threads at once; a
// THttpCancel given to it may be cancelled from any thread.

#include <chrono>
#include <cstddef>
#include <string>

#include "webpost/http_url.h"
#include "webpost/proxy_settings.h"

namespace halvane {

class THttpCancel;

struct THttpOptions {
  std::string BoundToIp;  // local address of outgoing connections; empty: any
  TProxySettings Proxy;   // with a proxy the proxy resolves the names
  std::string CaFile;     // trusted certificates (PEM); empty: the system's store
  // For the name lookup, the connect, and each read and write: a list service
  // that never answers holds a request no longer than this.
  std::chrono::milliseconds Timeout{3000};
  int MaxRedirects = 15;
  size_t MaxReplyBytes = 64 * 1024;  // a longer reply is a failure
};

struct THttpReply {
  bool Ok = false;    // a reply with a 2xx status arrived
  int Status = 0;     // the last status received; 0 when none
  std::string Body;   // of the last reply
  std::string Error;  // why not Ok, in a few words
};

// Sends `method` with `body` (and `content_type` when not empty) to `url`.
// Redirects (301, 302, 303, 307, 308) are followed up to MaxRedirects times;
// 307 and 308 repeat the request as it is, the others turn it into a GET
// without a body, as browsers do. `cancel` (may be null) aborts the request
// at once, also one that waits for an answer; only a connect in progress
// runs to its timeout.
THttpReply HttpRequest(const std::string& method, const THttpUrl& url, const std::string& body,
                       const std::string& content_type, const THttpOptions& options,
                       THttpCancel* cancel = nullptr);

}  // namespace halvane
