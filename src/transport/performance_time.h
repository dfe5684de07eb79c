#pragma once
// Stopwatches: a start instant and the milliseconds elapsed since it.
//
// TPerformanceTime is the family; THighPerformanceTime reads a monotonic
// TClock (microseconds), so tests move time by hand. A new stopwatch is
// started. Elapsed values are truncated to whole milliseconds. A stopwatch
// that has run for longer than the caller's bound (or whose start lies in the
// future) counts as out of range, see the operations. Not thread-safe: the
// owner serialises access.

#include <cstdint>

#include "common/clock.h"

namespace halvane {

class TPerformanceTime {
 public:
  virtual ~TPerformanceTime() = default;

  // Milliseconds since the start. Out of range (negative or above `max`):
  // with `restart` the stopwatch restarts and the answer is 0, else -1.
  virtual int64_t ElapsedMs(int64_t max, bool restart) = 0;
  // Milliseconds from this stopwatch's start to the start of `now`. Out of
  // range: this stopwatch restarts at the current instant and the answer is 0.
  // `now` must be of the same implementation (std::invalid_argument otherwise).
  virtual int64_t ElapsedUntil(int64_t max, const TPerformanceTime& now) = 0;
  // Takes over the start instant of `other` (same implementation).
  virtual void Assign(const TPerformanceTime& other) = 0;
  // Sets the start instant to the current instant.
  virtual void Start() = 0;
};

class THighPerformanceTime final : public TPerformanceTime {
 public:
  explicit THighPerformanceTime(const TClock& clock = SystemClock())
      : clock_(&clock), start_(clock.NowMicros()) {}

  int64_t ElapsedMs(int64_t max, bool restart) override;
  int64_t ElapsedUntil(int64_t max, const TPerformanceTime& now) override;
  void Assign(const TPerformanceTime& other) override;
  void Start() override { start_ = clock_->NowMicros(); }

  // Non-virtual forms for callers that hold the concrete type.
  int64_t ElapsedUntil(int64_t max, const THighPerformanceTime& now);
  void Assign(const THighPerformanceTime& other) { start_ = other.start_; }

  int64_t StartMicros() const { return start_; }

 private:
  const TClock* clock_;
  int64_t start_;  // microseconds of clock_
};

}  // namespace halvane
