/*
 * Implements the auto-reset event as a mutex-guarded flag plus a condition variable: SetEvent
 * raises the flag and wakes one waiter, and WaitFor waits for the flag, with or without a
 * deadline, then lowers it when it returns signalled.
 */
#include "transport/windows_event.h"

#include <chrono>
#include <system_error>

namespace halvane {

void TWindowsEvent::SetEvent() {
  {
    TMutexLock lock(mutex_);
    signaled_ = true;
  }
  signal_.notify_one();
}

void TWindowsEvent::ResetEvent() {
  TMutexLock lock(mutex_);
  signaled_ = false;
}

TWaitResult TWindowsEvent::WaitFor(uint32_t timeout_ms) {
  try {
    TMutexLock lock(mutex_);
    const auto signaled = [this]() REQUIRES(mutex_) { return signaled_; };
    if (timeout_ms == kInfinite) {
      signal_.wait(mutex_, signaled);
    } else if (!signal_.wait_for(mutex_, std::chrono::milliseconds(timeout_ms), signaled)) {
      return TWaitResult::wrTimeout;
    }
    signaled_ = false;  // auto-reset: this waiter consumed the signal
    return TWaitResult::wrSignaled;
  } catch (const std::system_error& e) {
    TMutexLock lock(mutex_);
    last_error_ = e.code().value();
    return TWaitResult::wrError;
  }
}

int TWindowsEvent::LastError() const {
  TMutexLock lock(mutex_);
  return last_error_;
}

}  // namespace halvane
