#include "web/session_cleaner.h"

#include "web/web_session.h"

namespace halvane {

TSessionCleaner::TSessionCleaner(TSessionList& sessions, std::chrono::milliseconds interval)
    : sessions_(sessions), interval_(interval), thread_([this] { Run(); }) {}

TSessionCleaner::~TSessionCleaner() {
  {
    std::lock_guard guard(lock_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void TSessionCleaner::Run() {
  std::unique_lock guard(lock_);
  while (!wake_.wait_for(guard, interval_, [this] { return stop_; })) {
    guard.unlock();
    sessions_.RemoveExpired();
    guard.lock();
  }
}

}  // namespace halvane
