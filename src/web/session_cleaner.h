#pragma once
// TSessionCleaner: a thread that removes the expired sessions of a list once
// per interval. It owns its thread: the destructor asks it to stop and joins
// it at once (no interval is waited out). Its lock guards the stop flag only
// and is never held while the list is cleaned.

#include <chrono>
#include <condition_variable>
#include <thread>

#include "common/mutex.h"
#include "common/thread_annotations.h"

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
  void Run() EXCLUDES(lock_);

  TSessionList& sessions_;
  const std::chrono::milliseconds interval_;
  TMutex lock_;
  std::condition_variable_any wake_;
  bool stop_ GUARDED_BY(lock_) = false;
  std::thread thread_;
};

}  // namespace halvane
