#pragma once
// TReceivePool: a few receive threads shared by many UDP endpoints.
//
// Each thread (a lane) waits without a time limit on one epoll set. An
// endpoint opened on the pool is registered with the lane that serves the
// fewest, and that lane's thread takes the endpoint's datagrams (through the
// endpoint's own batched receive, into the lane's buffer) whenever its
// socket is readable. An idle endpoint therefore costs a registration, not a
// thread with its stack and a wake-up descriptor: that is what lets one
// process hold thousands of virtual servers. A lane takes at most
// kBatchesPerTurn batches from one socket before it looks at the others, so
// a flooded server delays the rest of its lane by one turn at most.
//
// Thread safety: Attach and Detach may be called from any thread except a
// lane's own (that is, not from a datagram handler). After Detach returns,
// no call into that endpoint runs or will run. The pool must outlive every
// endpoint attached to it; the destructor wakes and joins the lanes.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <thread>
#include <unordered_map>
#include <vector>

#include "common/mutex.h"
#include "common/thread_annotations.h"

namespace halvane {

class TUdpEndpoint;

class TReceivePool {
 public:
  static constexpr unsigned kBatchesPerTurn = 4;

  // Starts `lanes` threads (at least one). Throws std::system_error when the
  // system refuses a descriptor or a thread; nothing is left running then.
  explicit TReceivePool(unsigned lanes);
  ~TReceivePool();

  TReceivePool(const TReceivePool&) = delete;
  TReceivePool& operator=(const TReceivePool&) = delete;

  // One lane per core, at most four: receiving is the light side of a
  // relay (one datagram in for every listener's copy out).
  static unsigned DefaultLanes();

  // Registers the endpoint's bound socket; answers its key, 0 when the
  // system refused the registration.
  uint64_t Attach(TUdpEndpoint* endpoint, int fd);
  // Unregisters it and waits for a delivery to it that is under way.
  void Detach(uint64_t key, int fd);

  unsigned LaneCount() const { return static_cast<unsigned>(lanes_.size()); }
  // How many endpoints each lane serves (for tests and figures).
  std::vector<size_t> LaneLoads() const;

 private:
  struct TLane {
    int Poll = -1;  // epoll set
    int Wake = -1;  // eventfd that ends the wait at destruction
    std::thread Thread;
    mutable TMutex Mutex;
    std::unordered_map<uint64_t, TUdpEndpoint*> Members GUARDED_BY(Mutex);
    uint64_t Serving GUARDED_BY(Mutex) = 0;  // key being delivered to, 0 none
    unsigned Waiters GUARDED_BY(Mutex) = 0;  // Detach calls waiting for Serving
    std::condition_variable_any Served;
  };

  void Run(TLane& lane);
  void StopLanes();
  void Close(TLane& lane);
  TLane& LaneOf(uint64_t key) { return *lanes_[key % lanes_.size()]; }

  std::vector<std::unique_ptr<TLane>> lanes_;
  TMutex serial_mutex_;
  uint64_t serial_ GUARDED_BY(serial_mutex_) = 0;
  std::atomic<bool> stop_{false};
};

}  // namespace halvane
