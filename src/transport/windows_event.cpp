#include "transport/windows_event.h"

#include <chrono>
#include <system_error>

namespace halvane {

void TWindowsEvent::SetEvent() {
  {
    std::lock_guard lock(mutex_);
    signaled_ = true;
  }
  signal_.notify_one();
}

void TWindowsEvent::ResetEvent() {
  std::lock_guard lock(mutex_);
  signaled_ = false;
}

TWaitResult TWindowsEvent::WaitFor(uint32_t timeout_ms) {
  try {
    std::unique_lock lock(mutex_);
    if (timeout_ms == kInfinite) {
      signal_.wait(lock, [this] { return signaled_; });
    } else if (!signal_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                 [this] { return signaled_; })) {
      return TWaitResult::wrTimeout;
    }
    signaled_ = false;  // auto-reset: this waiter consumed the signal
    return TWaitResult::wrSignaled;
  } catch (const std::system_error& e) {
    std::lock_guard lock(mutex_);
    last_error_ = e.code().value();
    return TWaitResult::wrError;
  }
}

int TWindowsEvent::LastError() const {
  std::lock_guard lock(mutex_);
  return last_error_;
}

}  // namespace halvane
