/*
 * Runs a thread that removes the list's expired sessions once per interval, until the destructor
 * sets the stop flag and wakes it.
 */
#include "web/session_cleaner.h"

#include "web/web_session.h"

namespace halvane {

TSessionCleaner::TSessionCleaner(TSessionList& sessions, std::chrono::milliseconds interval)
    : sessions_(sessions), interval_(interval), thread_([this] { Run(); }) {}

TSessionCleaner::~TSessionCleaner() {
  {
    TMutexLock guard(lock_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void TSessionCleaner::Run() {
  auto stopping = [this]() REQUIRES(lock_) { return stop_; };
  lock_.Lock();
  // wait_for returns true only once stop_ is set, so each timeout cleans the list with the lock
  // released.
  while (!wake_.wait_for(lock_, interval_, stopping)) {
    lock_.Unlock();
    sessions_.RemoveExpired();
    lock_.Lock();
  }
  lock_.Unlock();
}

}  // namespace halvane
