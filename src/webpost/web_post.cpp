/*
 * Announces every listed server to the list service on a thread that TWebPost starts in its
 * constructor. Run alternates half-cycle waits with AnnounceAll, so the first round follows one
 * half cycle and later rounds come two half cycles apart. RequestStop sets the flag that ends a
 * wait and cancels the token that aborts a post in progress; the destructor calls it and joins.
 */
#include "webpost/web_post.h"

#include <algorithm>
#include <exception>

#include "common/text.h"
#include "host/server_list.h"
#include "logging/log.h"
#include "webpost/form_encoding.h"

namespace halvane {

namespace {

// "150 s", or "1.5 s" for a shortened schedule.
std::string SecondsText(std::chrono::microseconds length) {
  const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(length).count();
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
  // Keeps three digits and drops trailing zeros: 1500 ms gives "1.5 s", and 1050 ms gives "1.05
  // s".
  std::string fraction = std::to_string(ms % 1000 + 1000).substr(1);
  while (fraction.back() == '0') fraction.pop_back();
  return std::to_string(ms / 1000) + "." + fraction + " s";
}

}  // namespace

std::unique_ptr<TWebPost> TWebPost::Create(const TServiceContext& context,
                                           TWebPostOptions options) {
  const std::optional<THttpUrl> url = ParseHttpUrl(Trim(options.PostURL));
  if (!url) {
    LogFmt(lmtWarning, lmdImportant, "SERVER",
           "web post: PostURL is not an http:// or https:// URL, nothing is announced: %1",
           {options.PostURL});
    return nullptr;
  }
  return std::make_unique<TWebPost>(context, *url, std::move(options));
}

TWebPost::TWebPost(const TServiceContext& context, const THttpUrl& url, TWebPostOptions options)
    : servers_(context.Servers),
      announcer_(TAnnouncer::From(context.Settings)),
      url_(url),
      options_(std::move(options)) {
  http_.BoundToIp = context.Settings.BoundToIp;
  http_.Proxy = options_.Proxy;
  http_.CaFile = options_.CaFile;
  // The thread is started last, when every field Run reads is set.
  thread_ = std::thread([this] { Run(); });
}

TWebPost::~TWebPost() {
  RequestStop();
  if (thread_.joinable()) thread_.join();
}

std::string TWebPost::Describe() const {
  return "server list announcements to " + url_.Text() + ", first after " +
         SecondsText(options_.HalfCycle) + ", then every " + SecondsText(2 * options_.HalfCycle);
}

void TWebPost::RequestStop() {
  {
    TMutexLock guard(lock_);
    // The flag is set under the lock so a waiter cannot miss it between its check and its sleep.
    stop_requested_ = true;
  }
  wake_.notify_all();
  cancel_.Cancel();
}

void TWebPost::Run() {
  while (Wait(options_.HalfCycle)) {
    AnnounceAll();
    if (!Wait(options_.HalfCycle)) break;
  }
  ended_.store(true);
}

bool TWebPost::Wait(std::chrono::microseconds length) {
  const TClock& clock = *options_.Clock;
  const int64_t end = clock.NowMicros() + length.count();
  waits_begun_.fetch_add(1);
  TMutexLock lock(lock_);
  for (;;) {
    if (stop_requested_) return false;
    const int64_t now = clock.NowMicros();
    clock_seen_.store(now);
    if (now >= end) return true;
    // Sleeps in slices of at most Step and reads options_.Clock again each time, so that clock
    // decides when the wait ends. With Step 1 s and 2.5 s left, it sleeps 1 s, 1 s, then 0.5 s.
    const int64_t sleep = std::min<int64_t>(options_.Step.count(), end - now);
    wake_.wait_for(lock_, std::chrono::microseconds(sleep),
                   [&]() REQUIRES(lock_) { return stop_requested_; });
  }
}

void TWebPost::AnnounceAll() {
  // Only the names are kept: a server may be stopped and released at any
  // moment outside the list's lock.
  std::vector<std::string> names;
  for (const auto& entry : servers_.GetServerList()) names.push_back(entry.first);
  for (const std::string& name : names) {
    // A stop between servers ends the round without posting to the rest.
    if (cancel_.Cancelled()) return;
    try {
      // A server stopped since the list was taken is announced with an empty
      // form, which the list ignores.
      const std::optional<TAnnouncedServer> copy = SnapshotServer(servers_, name, options_.Now());
      // The reply is not inspected, so a failed post only waits for the next round.
      const std::string body = copy ? EncodeForm(AnnouncementForm(announcer_, *copy)) : "";
      (void)HttpRequest("POST", url_, body, kContentType, http_, &cancel_);
    } catch (const std::exception& e) {
      // Like a failed post: the next cycle tries again.
      LogCause(lmtWarning, lmdAll, "SERVER", "announcement of " + name + " not sent", e.what());
    }
  }
}

}  // namespace halvane
