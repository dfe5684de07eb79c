#pragma once
// TDatabaseWriter: the thread that writes a database's file in the
// background, so that no thread which changes the tree waits for the disk.
//
// Owned by its TFreeBase (StartBackgroundSaves / StopBackgroundSaves). Wake()
// may be called from any thread with any locks held: it takes only the
// writer's own mutex, the innermost lock of all, and returns at once. The
// thread calls TFreeBase::WritePending() after a wake, and again after
// `retry` while the last write failed. Images are taken at least `spacing`
// apart: a lone change goes out at once, a burst of changes (an
// administrator creating accounts one after the other) is gathered into one
// image per `spacing`, which keeps the serialisation under the database lock
// rare. Stop() wakes it a last time, lets it write what is pending at once,
// and joins it; it is called without the database lock, which the thread
// needs for its image.

#include <chrono>
#include <condition_variable>
#include <thread>

#include "common/mutex.h"

namespace halvane {

class TFreeBase;

class TDatabaseWriter {
 public:
  TDatabaseWriter(TFreeBase& database, std::chrono::milliseconds retry,
                  std::chrono::milliseconds spacing);
  ~TDatabaseWriter();  // Stop()
  TDatabaseWriter(const TDatabaseWriter&) = delete;
  TDatabaseWriter& operator=(const TDatabaseWriter&) = delete;

  void Start();
  void Wake() EXCLUDES(mutex_);
  void Stop() EXCLUDES(mutex_);

 private:
  void Run() EXCLUDES(mutex_);

  TFreeBase& database_;
  const std::chrono::milliseconds retry_;
  const std::chrono::milliseconds spacing_;
  TMutex mutex_;  // the innermost lock of all
  std::condition_variable_any wake_up_;
  bool woken_ GUARDED_BY(mutex_) = false;
  bool stopping_ GUARDED_BY(mutex_) = false;
  std::thread thread_;
};

}  // namespace halvane
