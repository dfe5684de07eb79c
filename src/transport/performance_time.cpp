/*
 * Answers elapsed milliseconds for the microsecond stopwatch, truncated, with negative or
 * over-bound spans counted as out of range. ElapsedMs reads the clock, while ElapsedUntil measures
 * to another stopwatch's start and restarts when out of range. The base-typed overloads downcast
 * first and throw on another implementation.
 */
#include "transport/performance_time.h"

#include <stdexcept>

namespace halvane {

namespace {

const THighPerformanceTime& SameKind(const TPerformanceTime& other) {
  auto* high = dynamic_cast<const THighPerformanceTime*>(&other);
  if (high == nullptr) throw std::invalid_argument("stopwatches of different kinds");
  return *high;
}

// Whole milliseconds in `micros`, or -1 when out of [0, max].
int64_t InRange(int64_t micros, int64_t max) {
  if (micros < 0) return -1;
  // Truncates, so 2999 µs gives 2 ms.
  int64_t ms = micros / 1000;
  return ms > max ? -1 : ms;
}

}  // namespace

int64_t THighPerformanceTime::ElapsedMs(int64_t max, bool restart) {
  int64_t ms = InRange(clock_->NowMicros() - start_, max);
  if (ms >= 0) return ms;
  if (!restart) return -1;
  Start();
  return 0;
}

int64_t THighPerformanceTime::ElapsedUntil(int64_t max, const THighPerformanceTime& now) {
  int64_t ms = InRange(now.start_ - start_, max);
  if (ms >= 0) return ms;
  // Unlike ElapsedMs, this always restarts: a 121 s span with max 120000 answers 0.
  Start();
  return 0;
}

int64_t THighPerformanceTime::ElapsedUntil(int64_t max, const TPerformanceTime& now) {
  return ElapsedUntil(max, SameKind(now));
}

void THighPerformanceTime::Assign(const TPerformanceTime& other) {
  Assign(SameKind(other));
}

}  // namespace halvane
