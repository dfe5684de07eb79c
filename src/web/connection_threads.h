#pragma once
// TConnectionThreads: the HTTP component's task queue, one thread per
// connection. At most `max_threads` connections are served at once; the
// accept thread waits for a free place beyond that. Finished threads are
// joined as new connections come; Shutdown() joins every one.
//
// Called by the HTTP component's accept thread (enqueue) and, once, by its
// listen loop at the end (shutdown).

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <thread>

#include <httplib.h>

#include "common/mutex.h"
#include "common/thread_annotations.h"

namespace halvane {

class TConnectionThreads : public httplib::TaskQueue {
 public:
  explicit TConnectionThreads(size_t max_threads) : max_threads_(max_threads) {}
  ~TConnectionThreads() override { shutdown(); }

  void enqueue(std::function<void()> task) override EXCLUDES(lock_);
  void shutdown() override EXCLUDES(lock_);

  size_t Running() EXCLUDES(lock_);

 private:
  struct TWorker {
    std::thread Thread;
    bool Done = false;  // guarded by the queue's lock_
  };
  // Takes the finished workers off the list and joins them; gives the lock
  // up while it joins (a finishing thread takes it to say so) and holds it
  // again when it returns.
  void JoinFinished() REQUIRES(lock_);

  const size_t max_threads_;
  TMutex lock_;
  std::condition_variable_any changed_;
  std::list<std::unique_ptr<TWorker>> workers_ GUARDED_BY(lock_);
  size_t running_ GUARDED_BY(lock_) = 0;
};

}  // namespace halvane
