#pragma once
// THttpCancel: lets one thread abort the HTTP requests another thread makes.
//
// The requesting thread registers an abort action for each step that may
// block (a name lookup, a request on a connection) and removes it when the
// step ends; Cancel() marks the token for good and runs the action that is
// registered, so that a stop does not wait for a list service that never
// answers. All operations are thread-safe; the action runs under the token's
// lock, so Unregister() returns only after an abort in progress has ended.

#include <functional>

#include "common/mutex.h"

namespace halvane {

class THttpCancel {
 public:
  void Cancel();
  bool Cancelled() const;

  // false (and nothing registered) when the token is already cancelled.
  bool Register(std::function<void()> abort);
  void Unregister();

 private:
  mutable TMutex lock_;
  bool cancelled_ GUARDED_BY(lock_) = false;
  std::function<void()> abort_ GUARDED_BY(lock_);
};

// Registers `abort` on `cancel` (which may be null) for the lifetime of the
// scope.
class THttpCancelScope {
 public:
  THttpCancelScope(THttpCancel* cancel, std::function<void()> abort);
  ~THttpCancelScope();
  THttpCancelScope(const THttpCancelScope&) = delete;
  THttpCancelScope& operator=(const THttpCancelScope&) = delete;

  // false when the token was cancelled before the scope began.
  bool Active() const { return active_; }

 private:
  THttpCancel* cancel_;
  bool active_;
};

}  // namespace halvane
