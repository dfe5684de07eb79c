#pragma once
// Monotonic time source for everything that measures intervals.
//
// Production code uses SystemClock(); tests pass a TManualClock and move time
// by hand, so that timeouts of seconds are tested in microseconds.
// Both implementations are thread-safe.

#include <atomic>
#include <cstdint>

namespace halvane {

class TClock {
 public:
  virtual ~TClock() = default;
  // Microseconds since an arbitrary fixed instant.
  virtual int64_t NowMicros() const = 0;
};

// steady_clock.
TClock& SystemClock();

class TManualClock : public TClock {
 public:
  explicit TManualClock(int64_t start_micros = 1'000'000'000) : now_(start_micros) {}
  int64_t NowMicros() const override { return now_.load(std::memory_order_acquire); }
  void AdvanceMicros(int64_t micros) { now_.fetch_add(micros, std::memory_order_acq_rel); }
  void AdvanceMs(int64_t ms) { AdvanceMicros(ms * 1000); }
  void SetMicros(int64_t micros) { now_.store(micros, std::memory_order_release); }

 private:
  std::atomic<int64_t> now_;
};

}  // namespace halvane
