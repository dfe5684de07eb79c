#pragma once
// TWindowsEvent: an auto-reset event with timed waits.
//
// Created not signalled. SetEvent signals it; a wait that sees the signal
// consumes it (one waiter wakes per signal); ResetEvent clears it. A wait
// answers wrSignaled or wrTimeout; wrError (with LastError()) only when the
// underlying primitives fail, and wrAbandoned is never produced by this
// implementation but kept for callers that switch over every answer.
// Thread-safe. Its internal mutex is a leaf: nothing else is locked inside it.

#include <condition_variable>
#include <cstdint>

#include "common/mutex.h"

namespace halvane {

inline constexpr uint32_t kInfinite = 0xFFFFFFFF;

enum class TWaitResult : uint8_t { wrSignaled, wrTimeout, wrAbandoned, wrError };

class TWindowsEvent {
 public:
  TWindowsEvent() = default;
  TWindowsEvent(const TWindowsEvent&) = delete;
  TWindowsEvent& operator=(const TWindowsEvent&) = delete;

  void SetEvent();
  void ResetEvent();
  // Waits at most `timeout_ms` milliseconds (kInfinite: without limit).
  TWaitResult WaitFor(uint32_t timeout_ms);
  // The system error code of the last wrError answer, 0 before any.
  int LastError() const;

 private:
  mutable TMutex mutex_;
  std::condition_variable_any signal_;
  bool signaled_ GUARDED_BY(mutex_) = false;
  int last_error_ GUARDED_BY(mutex_) = 0;
};

}  // namespace halvane
