/*
 * Runs a single GET on TWebCheck's own thread and hands the reply's lines or the failure cause to
 * the setup's callbacks. The destructor cancels and joins, and Run skips both callbacks once the
 * token is cancelled.
 */
#include "webpost/web_check.h"

#include <exception>

#include "common/text.h"

namespace halvane {

std::vector<std::string> ReplyLines(std::string_view reply) {
  const std::string text = ReplaceTextAll(reply, "<br>", "\r\n");
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    // CR LF is skipped as one break: "a\r\n\r\nb" gives "a", "" and "b".
    start = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
  }
  return lines;
}

TWebCheck::~TWebCheck() {
  cancel_.Cancel();
  if (thread_.joinable()) thread_.join();
}

bool TWebCheck::Start(TWebCheckSetup setup) {
  // thread_ stays joinable until the destructor joins it, so a second Start is refused even after
  // the run has ended.
  if (thread_.joinable()) return false;
  setup_ = std::move(setup);
  thread_ = std::thread([this] { Run(); });
  return true;
}

void TWebCheck::Run() {
  if (!setup_.Enabled) {
    if (setup_.OnResult) setup_.OnResult(*this, std::nullopt);
    finished_.store(true);
    return;
  }
  THttpReply reply;
  if (const std::optional<THttpUrl> url = ParseHttpUrl(setup_.URL)) {
    try {
      reply = HttpRequest("GET", *url, "", "", setup_.Http, &cancel_);
    } catch (const std::exception& e) {
      reply.Ok = false;
      reply.Error = e.what();
    }
  } else {
    reply.Error = "not an http:// or https:// URL: " + setup_.URL;
  }
  if (!cancel_.Cancelled()) {
    if (reply.Ok) {
      if (setup_.OnResult) setup_.OnResult(*this, ReplyLines(reply.Body));
    } else if (setup_.OnError) {
      setup_.OnError(*this, reply.Error);
    }
  }
  finished_.store(true);
}

}  // namespace halvane
