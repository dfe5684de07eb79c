#pragma once
// TSessionCleaner: a thread that removes the expired sessions of a list once
// per interval. It owns its thread: the destructor asks it to stop and joins
// it at once (no interval is waited out).

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace halvane {

class TSessionList;

class TSessionCleaner {
 public:
  explicit TSessionCleaner(TSessionList& sessions,
                           std::chrono::milliseconds interval = std::chrono::seconds(1));
  ~TSessionCleaner();
  TSessionCleaner(const TSessionCleaner&) = delete;
  TSessionCleaner& operator=(const TSessionCleaner&) = delete;

 private:
  void Run();

  TSessionList& sessions_;
  const std::chrono::milliseconds interval_;
  std::mutex lock_;
  std::condition_variable wake_;
  bool stop_ = false;  // guarded by lock_
  std::thread thread_;
};

}  // namespace halvane
