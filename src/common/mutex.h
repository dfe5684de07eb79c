#pragma once
// TMutex and TMutexLock: a plain (not re-entrant) mutex and its scoped guard,
// annotated so that clang's -Wthread-safety checks every GUARDED_BY field
// and REQUIRES function that names a TMutex. std::mutex and std::lock_guard
// carry no annotations in libstdc++, so a field they guard is unchecked.

#include <mutex>
#include <shared_mutex>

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

// A readers-writer lock: many readers share it, a writer holds it alone.
// Fields it guards are read under either and written under the writer's.
class CAPABILITY("shared mutex") TSharedMutex {
 public:
  TSharedMutex() = default;
  TSharedMutex(const TSharedMutex&) = delete;
  TSharedMutex& operator=(const TSharedMutex&) = delete;

  void Lock() ACQUIRE() { mutex_.lock(); }
  void Unlock() RELEASE() { mutex_.unlock(); }
  void LockShared() ACQUIRE_SHARED() { mutex_.lock_shared(); }
  void UnlockShared() RELEASE_SHARED() { mutex_.unlock_shared(); }

 private:
  std::shared_mutex mutex_;
};

// Holds a TSharedMutex alone for its lifetime.
class SCOPED_CAPABILITY TWriterLock {
 public:
  explicit TWriterLock(TSharedMutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.Lock(); }
  ~TWriterLock() RELEASE() { mutex_.Unlock(); }
  TWriterLock(const TWriterLock&) = delete;
  TWriterLock& operator=(const TWriterLock&) = delete;

 private:
  TSharedMutex& mutex_;
};

// Holds a reader's share of a TSharedMutex for its lifetime.
class SCOPED_CAPABILITY TReaderLock {
 public:
  explicit TReaderLock(TSharedMutex& mutex) ACQUIRE_SHARED(mutex) : mutex_(mutex) {
    mutex_.LockShared();
  }
  ~TReaderLock() RELEASE() { mutex_.UnlockShared(); }
  TReaderLock(const TReaderLock&) = delete;
  TReaderLock& operator=(const TReaderLock&) = delete;

 private:
  TSharedMutex& mutex_;
};

}  // namespace halvane
