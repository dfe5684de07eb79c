#include "transport/receive_pool.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "transport/udp_endpoint.h"

namespace halvane {

namespace {

constexpr uint64_t kWakeKey = 0;
constexpr int kEventsPerWait = 64;

[[noreturn]] void ThrowSystemError(const char* what) {
  throw std::system_error(errno, std::system_category(), what);
}

}  // namespace

unsigned TReceivePool::DefaultLanes() {
  return std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
}

TReceivePool::TReceivePool(unsigned lanes) {
  lanes = std::max(lanes, 1u);
  try {
    for (unsigned i = 0; i < lanes; ++i) {
      auto lane = std::make_unique<TLane>();
      lane->Poll = ::epoll_create1(EPOLL_CLOEXEC);
      if (lane->Poll < 0) ThrowSystemError("epoll_create1");
      lane->Wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
      if (lane->Wake < 0) {
        Close(*lane);
        ThrowSystemError("eventfd");
      }
      epoll_event wake{};
      wake.events = EPOLLIN;
      wake.data.u64 = kWakeKey;
      if (::epoll_ctl(lane->Poll, EPOLL_CTL_ADD, lane->Wake, &wake) != 0) {
        Close(*lane);
        ThrowSystemError("epoll_ctl");
      }
      lanes_.push_back(std::move(lane));
    }
    for (auto& lane : lanes_) {
      TLane* l = lane.get();
      lane->Thread = std::thread([this, l] { Run(*l); });
    }
  } catch (...) {
    // Not an edge: the lanes made so far are stopped and the failure goes on
    // to the caller unchanged.
    StopLanes();
    throw;
  }
}

TReceivePool::~TReceivePool() {
  StopLanes();
}

void TReceivePool::StopLanes() {
  stop_.store(true, std::memory_order_release);
  for (auto& lane : lanes_) {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t written = ::write(lane->Wake, &one, sizeof one);
  }
  for (auto& lane : lanes_) {
    if (lane->Thread.joinable()) lane->Thread.join();
    Close(*lane);
  }
  lanes_.clear();
}

void TReceivePool::Close(TLane& lane) {
  if (lane.Poll >= 0) ::close(lane.Poll);
  if (lane.Wake >= 0) ::close(lane.Wake);
  lane.Poll = lane.Wake = -1;
}

uint64_t TReceivePool::Attach(TUdpEndpoint* endpoint, int fd) {
  // The lane serving the fewest endpoints; a key names its lane.
  size_t chosen = 0;
  size_t fewest = SIZE_MAX;
  for (size_t i = 0; i < lanes_.size(); ++i) {
    TMutexLock lock(lanes_[i]->Mutex);
    if (lanes_[i]->Members.size() < fewest) {
      fewest = lanes_[i]->Members.size();
      chosen = i;
    }
  }
  uint64_t key;
  {
    TMutexLock lock(serial_mutex_);
    key = ++serial_ * lanes_.size() + chosen;
  }
  TLane& lane = *lanes_[chosen];
  {
    TMutexLock lock(lane.Mutex);
    lane.Members.emplace(key, endpoint);
  }
  epoll_event event{};
  event.events = EPOLLIN;  // level-triggered: what a turn leaves is reported again
  event.data.u64 = key;
  if (::epoll_ctl(lane.Poll, EPOLL_CTL_ADD, fd, &event) != 0) {
    TMutexLock lock(lane.Mutex);
    lane.Members.erase(key);
    return 0;
  }
  return key;
}

void TReceivePool::Detach(uint64_t key, int fd) {
  if (key == kWakeKey) return;
  TLane& lane = LaneOf(key);
  // Once out of the set, an event the lane has already fetched for this key
  // finds no member and is dropped, even if the descriptor is reused.
  ::epoll_ctl(lane.Poll, EPOLL_CTL_DEL, fd, nullptr);
  TMutexLock lock(lane.Mutex);
  lane.Members.erase(key);
  ++lane.Waiters;
  lane.Served.wait(lane.Mutex, [&]() REQUIRES(lane.Mutex) { return lane.Serving != key; });
  --lane.Waiters;
}

std::vector<size_t> TReceivePool::LaneLoads() const {
  std::vector<size_t> loads;
  for (const auto& lane : lanes_) {
    TMutexLock lock(lane->Mutex);
    loads.push_back(lane->Members.size());
  }
  return loads;
}

void TReceivePool::Run(TLane& lane) {
  // Allocated at the first datagram: a lane that never receives never
  // touches these pages.
  std::unique_ptr<uint8_t[]> storage;
  epoll_event events[kEventsPerWait];
  while (!stop_.load(std::memory_order_acquire)) {
    const int ready = ::epoll_wait(lane.Poll, events, kEventsPerWait, -1);
    if (ready < 0) continue;  // EINTR; nothing else can fail on a valid set
    for (int i = 0; i < ready && !stop_.load(std::memory_order_acquire); ++i) {
      const uint64_t key = events[i].data.u64;
      if (key == kWakeKey) continue;
      TUdpEndpoint* endpoint = nullptr;
      {
        TMutexLock lock(lane.Mutex);
        auto it = lane.Members.find(key);
        if (it == lane.Members.end()) continue;
        endpoint = it->second;
        lane.Serving = key;
      }
      if (!storage) storage.reset(new uint8_t[TUdpEndpoint::kReceiveStorage]);
      endpoint->TakeReadable(storage.get(), (events[i].events & EPOLLERR) != 0, kBatchesPerTurn);
      TMutexLock lock(lane.Mutex);
      lane.Serving = 0;
      if (lane.Waiters > 0) lane.Served.notify_all();
    }
  }
}

}  // namespace halvane
