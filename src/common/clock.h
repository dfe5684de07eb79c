#pragma once
// The time source of everything that measures intervals or stamps a date.
//
// Production code uses SystemClock(); tests pass a TManualClock and move time
// by hand, so that timeouts of seconds are tested in microseconds and the
// dates that the stores keep and the protocol sends are known to the test.
// Both implementations are thread-safe.

#include <atomic>
#include <chrono>
#include <cstdint>

#include "common/date_time.h"

namespace halvane {

class TClock {
 public:
  using TWallTime = std::chrono::system_clock::time_point;

  virtual ~TClock() = default;
  // Microseconds since an arbitrary fixed instant; never goes back.
  virtual int64_t NowMicros() const = 0;
  // The calendar time now (may jump when the system's time is set).
  virtual TWallTime WallTime() const = 0;
  // WallTime() as a local date-time: what is stored, shown or sent as "now".
  TDateTime WallDateTime() const { return ToDateTime(WallTime()); }
};

// steady_clock for the micros, system_clock for the calendar time.
TClock& SystemClock();

// Time moved only by its owner. Its calendar time moves with its micros:
// advancing the clock by 90 s makes WallTime() 90 s later. The calendar time
// starts at kStartWallTime (2026-01-01 12:00 UTC) unless given or set.
class TManualClock : public TClock {
 public:
  static constexpr TWallTime kStartWallTime{std::chrono::seconds(1'767'268'800)};

  explicit TManualClock(int64_t start_micros = 1'000'000'000, TWallTime start_wall = kStartWallTime)
      : now_(start_micros), wall_offset_(EpochMicros(start_wall) - start_micros) {}
  int64_t NowMicros() const override { return now_.load(std::memory_order_acquire); }
  TWallTime WallTime() const override {
    return TWallTime(std::chrono::microseconds(now_.load(std::memory_order_acquire) +
                                               wall_offset_.load(std::memory_order_acquire)));
  }
  void AdvanceMicros(int64_t micros) { now_.fetch_add(micros, std::memory_order_acq_rel); }
  void AdvanceMs(int64_t ms) { AdvanceMicros(ms * 1000); }
  void SetMicros(int64_t micros) { now_.store(micros, std::memory_order_release); }
  // The calendar time now; later advances move on from it. The micros stay.
  void SetWallTime(TWallTime wall) {
    wall_offset_.store(EpochMicros(wall) - now_.load(std::memory_order_acquire),
                       std::memory_order_release);
  }

 private:
  static int64_t EpochMicros(TWallTime wall) {
    return std::chrono::duration_cast<std::chrono::microseconds>(wall.time_since_epoch()).count();
  }

  std::atomic<int64_t> now_;
  std::atomic<int64_t> wall_offset_;  // calendar micros since the epoch minus now_
};

}  // namespace halvane
