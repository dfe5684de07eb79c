/*
 * Keeps a bounded thread per connection. Enqueue blocks on changed_ until a place frees; each
 * worker marks itself Done and wakes the waiters. Finished workers are joined on the next enqueue
 * or at shutdown.
 */
#include "web/connection_threads.h"

#include <vector>

namespace halvane {

void TConnectionThreads::JoinFinished() {
  std::vector<std::unique_ptr<TWorker>> finished;
  for (auto it = workers_.begin(); it != workers_.end();) {
    if ((*it)->Done) {
      finished.push_back(std::move(*it));
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
  // Released so that finishing threads can take the lock to mark Done while these joins wait.
  lock_.Unlock();
  for (auto& worker : finished) worker->Thread.join();
  lock_.Lock();
}

void TConnectionThreads::enqueue(std::function<void()> task) {
  TMutexLock guard(lock_);
  changed_.wait(lock_, [this]() REQUIRES(lock_) { return running_ < max_threads_; });
  JoinFinished();
  auto worker = std::make_unique<TWorker>();
  TWorker* self = worker.get();
  ++running_;
  // The raw self pointer stays valid because a worker leaves the list only after it is Done.
  worker->Thread = std::thread([this, self, task = std::move(task)] {
    task();
    TMutexLock done(lock_);
    self->Done = true;
    --running_;
    changed_.notify_all();
  });
  workers_.push_back(std::move(worker));
}

void TConnectionThreads::shutdown() {
  TMutexLock guard(lock_);
  changed_.wait(lock_, [this]() REQUIRES(lock_) { return running_ == 0; });
  JoinFinished();
}

size_t TConnectionThreads::Running() {
  TMutexLock guard(lock_);
  return running_;
}

}  // namespace halvane
