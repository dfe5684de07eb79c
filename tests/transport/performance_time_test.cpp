#include "transport/performance_time.h"

#include <gtest/gtest.h>

namespace halvane {
namespace {

TEST(PerformanceTime, ElapsedMsTruncatesAndHandlesOutOfRange) {
  TManualClock clock;
  THighPerformanceTime watch(clock);
  clock.AdvanceMicros(1999);
  EXPECT_EQ(watch.ElapsedMs(120000, false), 1);
  clock.AdvanceMs(120000);  // 120001.999 ms: above the bound
  EXPECT_EQ(watch.ElapsedMs(120000, false), -1);
  EXPECT_EQ(watch.ElapsedMs(120000, true), 0);  // restarted now
  clock.AdvanceMs(5);
  EXPECT_EQ(watch.ElapsedMs(120000, false), 5);
  // A start in the future (a clock moved back) is out of range as well.
  clock.AdvanceMs(-10);
  EXPECT_EQ(watch.ElapsedMs(120000, false), -1);
}

TEST(PerformanceTime, ElapsedUntilMeasuresToTheOtherStartAndRestartsOutOfRange) {
  TManualClock clock;
  THighPerformanceTime watch(clock);
  clock.AdvanceMs(30);
  THighPerformanceTime now(clock);
  clock.AdvanceMs(500);  // the current instant does not matter, `now` does
  EXPECT_EQ(watch.ElapsedUntil(120000, now), 30);
  EXPECT_EQ(watch.ElapsedUntil(29, now), 0);          // above the bound: restarted...
  EXPECT_EQ(watch.StartMicros(), clock.NowMicros());  // ...at the current instant
  const TPerformanceTime& base = now;
  THighPerformanceTime copy(clock);
  copy.Assign(base);
  EXPECT_EQ(copy.StartMicros(), now.StartMicros());
}

}  // namespace
}  // namespace halvane
