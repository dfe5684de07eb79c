#include "web/connection_threads.h"

#include <vector>

namespace halvane {

void TConnectionThreads::JoinFinished(std::unique_lock<std::mutex>& guard) {
  std::vector<std::unique_ptr<TWorker>> finished;
  for (auto it = workers_.begin(); it != workers_.end();) {
    if ((*it)->Done) {
      finished.push_back(std::move(*it));
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
  guard.unlock();
  for (auto& worker : finished) worker->Thread.join();
  guard.lock();
}

void TConnectionThreads::enqueue(std::function<void()> task) {
  std::unique_lock guard(lock_);
  changed_.wait(guard, [this] { return running_ < max_threads_; });
  JoinFinished(guard);
  auto worker = std::make_unique<TWorker>();
  TWorker* self = worker.get();
  ++running_;
  worker->Thread = std::thread([this, self, task = std::move(task)] {
    task();
    std::lock_guard done(lock_);
    self->Done = true;
    --running_;
    changed_.notify_all();
  });
  workers_.push_back(std::move(worker));
}

void TConnectionThreads::shutdown() {
  std::unique_lock guard(lock_);
  changed_.wait(guard, [this] { return running_ == 0; });
  JoinFinished(guard);
}

size_t TConnectionThreads::Running() {
  std::lock_guard guard(lock_);
  return running_;
}

}  // namespace halvane
