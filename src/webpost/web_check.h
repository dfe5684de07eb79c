#pragma once
// TWebCheck: one HTTP GET on a thread of its own, the reply handed over as
// lines.
//
// The creator fills a TWebCheckSetup and calls Start(); the object runs
// once. Disabled, it calls the result callback with no lines and makes no
// request. Otherwise it fetches the URL (redirects followed), turns every
// "<br>" of the reply (in any letter case) into a line break and calls the
// result callback with the lines; a failed fetch (no reply, or a status
// other than 2xx) calls the error callback instead. Callbacks run on the
// object's thread, so a receiver hands their data over to its own thread
// itself.
//
// The creator owns the object: the destructor aborts a fetch in progress
// (no callback follows an abort) and waits for the thread.

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "webpost/http_cancel.h"
#include "webpost/http_client.h"

namespace halvane {

class TWebCheck;

struct TWebCheckSetup {
  bool Enabled = true;
  std::string URL;
  // The lines of the reply, or none when disabled; the receiver owns them.
  std::function<void(TWebCheck&, std::optional<std::vector<std::string>>)> OnResult;
  // `cause`: why the fetch failed, in a few words (for the log).
  std::function<void(TWebCheck&, const std::string& cause)> OnError;
  THttpOptions Http;  // proxy settings, bound address, timeouts
};

class TWebCheck {
 public:
  TWebCheck() = default;
  ~TWebCheck();
  TWebCheck(const TWebCheck&) = delete;
  TWebCheck& operator=(const TWebCheck&) = delete;

  // Starts the thread; false when the object has run already.
  bool Start(TWebCheckSetup setup);
  // Aborts a fetch in progress; its callbacks are not called.
  void Cancel() { cancel_.Cancel(); }
  // The thread has done its work, callbacks included.
  bool Finished() const { return finished_.load(); }

 private:
  void Run();

  TWebCheckSetup setup_;  // set before the thread starts, read only by it
  THttpCancel cancel_;
  std::atomic<bool> finished_{false};
  std::thread thread_;
};

// The reply as lines: "<br>" (any case) is a line break, as are CR LF, LF
// and CR; a break at the very end starts no further line.
std::vector<std::string> ReplyLines(std::string_view reply);

}  // namespace halvane
