#pragma once
// TMutex and TMutexLock: a plain (not re-entrant) mutex and its scoped guard,
// annotated so that clang's -Wthread-safety checks every GUARDED_BY field
// and REQUIRES function that names a TMutex. std::mutex and std::lock_guard
// carry no annotations in libstdc++, so a field they guard is unchecked.

#include <mutex>

#include "common/thread_annotations.h"

namespace halvane {

class CAPABILITY("mutex") TMutex {
 public:
  TMutex() = default;
  TMutex(const TMutex&) = delete;
  TMutex& operator=(const TMutex&) = delete;

  void Lock() ACQUIRE() { mutex_.lock(); }
  void Unlock() RELEASE() { mutex_.unlock(); }
  // The names std::condition_variable_any waits with: it gives the mutex up
  // while it sleeps and holds it again before it returns, so for the waiter
  // the mutex stays held across the wait.
  void lock() ACQUIRE() { Lock(); }
  void unlock() RELEASE() { Unlock(); }

 private:
  std::mutex mutex_;
};

// Holds a TMutex from its construction to its end, or until Unlock().
class SCOPED_CAPABILITY TMutexLock {
 public:
  explicit TMutexLock(TMutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.Lock(); }
  ~TMutexLock() RELEASE() {
    if (held_) mutex_.Unlock();
  }
  TMutexLock(const TMutexLock&) = delete;
  TMutexLock& operator=(const TMutexLock&) = delete;

  // Gives the mutex up before the end of the scope.
  void Unlock() RELEASE() {
    held_ = false;
    mutex_.Unlock();
  }

 private:
  TMutex& mutex_;
  bool held_ = true;
};

}  // namespace halvane
