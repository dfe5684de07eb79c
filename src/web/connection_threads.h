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
#include <mutex>
#include <thread>

#include <httplib.h>

namespace halvane {

class TConnectionThreads : public httplib::TaskQueue {
 public:
  explicit TConnectionThreads(size_t max_threads) : max_threads_(max_threads) {}
  ~TConnectionThreads() override { shutdown(); }

  void enqueue(std::function<void()> task) override;
  void shutdown() override;

  size_t Running();

 private:
  struct TWorker {
    std::thread Thread;
    bool Done = false;  // guarded by lock_
  };
  void JoinFinished(std::unique_lock<std::mutex>& guard);

  const size_t max_threads_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::list<std::unique_ptr<TWorker>> workers_;  // guarded by lock_
  size_t running_ = 0;                           // guarded by lock_
};

}  // namespace halvane
