#pragma once
// TWebPost: announces every virtual server of the process to a server list.
//
// It owns one thread, started by the constructor and ended by the destructor.
// The thread waits 150 s on its clock, announces every server (one form POST
// per server, in list order), waits another 150 s, and so on: the first
// announcement comes 150 s after start, then one every 300 s. The thread
// looks at the clock at least every step (250 ms); a stop request wakes it
// at once and aborts a POST in progress, so the destructor returns within
// one request's connect timeout (3 s) at worst. Replies are not used and
// failed posts are not reported: the next cycle tries again.
//
// Per server the thread copies what is announced under the server list's
// lock (SnapshotServer) and posts without holding any lock.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "common/clock.h"
#include "common/date_time.h"
#include "common/mutex.h"
#include "host/startup.h"
#include "webpost/announcement.h"
#include "webpost/http_cancel.h"
#include "webpost/http_client.h"
#include "webpost/http_url.h"
#include "webpost/proxy_settings.h"

namespace halvane {

class TServerList;

struct TWebPostOptions {
  std::string PostURL;
  TProxySettings Proxy;
  std::string CaFile;  // trusted certificates for https; empty: the system's store
  const TClock* Clock = &SystemClock();
  std::function<TDateTime()> Now = NowDateTime;  // the wall clock the uptimes count on
  std::chrono::microseconds HalfCycle = std::chrono::seconds(150);
  // The longest sleep between two looks at the clock.
  std::chrono::microseconds Step = std::chrono::milliseconds(250);
};

class TWebPost final : public TProcessService {
 public:
  static constexpr const char* kContentType = "application/x-www-form-urlencoded";

  // Null, with a log line, when the post URL is not an http:// or https://
  // URL: nothing could ever be announced.
  static std::unique_ptr<TWebPost> Create(const TServiceContext& context, TWebPostOptions options);
  TWebPost(const TServiceContext& context, const THttpUrl& url, TWebPostOptions options);
  ~TWebPost() override;

  std::string Describe() const override;

  // Asks the thread to end; the destructor waits for it.
  void RequestStop();
  bool Ended() const { return ended_.load(); }
  // Progress of the thread, for tests and diagnostics: how many waits it
  // has begun (counted once the wait's end is fixed), and the last clock
  // reading it acted on.
  int64_t WaitsBegun() const { return waits_begun_.load(); }
  int64_t ClockSeen() const { return clock_seen_.load(); }

 private:
  void Run();
  // false as soon as a stop is requested.
  bool Wait(std::chrono::microseconds length);
  void AnnounceAll();

  TServerList& servers_;
  const TAnnouncer announcer_;
  const THttpUrl url_;
  const TWebPostOptions options_;
  THttpOptions http_;
  THttpCancel cancel_;

  TMutex lock_;
  std::condition_variable_any wake_;
  bool stop_requested_ GUARDED_BY(lock_) = false;
  std::atomic<bool> ended_{false};
  std::atomic<int64_t> waits_begun_{0};
  std::atomic<int64_t> clock_seen_{0};
  std::thread thread_;  // last: starts when everything above is set
};

}  // namespace halvane
