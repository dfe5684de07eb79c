// Pacing on the injected clock: late wake-ups and stalls do not add up.
#include "audio/pacer.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace halvane {
namespace {

TEST(Pacer, TenMinutesOfLateWakeUpsAndStallsDoNotDrift) {
  TManualClock clock;
  const int64_t period = 40000;  // one codec-3 datagram
  const uint64_t items = 10 * 60 * 1000000 / period;
  std::mt19937 random(7);
  std::uniform_int_distribution<int64_t> overshoot(0, 15000);
  uint64_t waits = 0;
  // Every wake-up is up to 15 ms late, and now and then the process does
  // not run for 300 ms: sleeping a fixed amount per item would be minutes
  // behind after ten minutes.
  auto wait_until = [&](int64_t due) {
    ++waits;
    const int64_t stall = waits % 500 == 0 ? 300000 : 0;
    clock.SetMicros(due + overshoot(random) + stall);
  };
  const int64_t start = clock.NowMicros();
  std::vector<int64_t> sent_at;
  auto send = [&](uint64_t k) {
    if (k >= items) return false;
    sent_at.push_back(clock.NowMicros());
    return true;
  };
  TPaceStats stats = RunPaced(clock, period, wait_until, send, [] { return false; });

  ASSERT_EQ(stats.Sent, items);
  ASSERT_EQ(sent_at.size(), items);
  for (uint64_t k = 0; k < items; ++k) {
    const int64_t late = sent_at[k] - (start + static_cast<int64_t>(k) * period);
    ASSERT_GE(late, 0) << k;                        // never early
    ASSERT_LE(late, 300000 + 15000 + period) << k;  // a stall delays only its own items
  }
  // The last item is as close to its time as any: no lateness carried over.
  EXPECT_LE(sent_at.back() - (start + static_cast<int64_t>(items - 1) * period), 15000 + 300000);
  EXPECT_LT(std::abs(stats.DriftMicros()), 20000);
  EXPECT_GE(stats.MaxLateMicros, 300000);
  // After a stall the items that fell due meanwhile go out at once.
  size_t back_to_back = 0;
  for (size_t i = 1; i < sent_at.size(); ++i) back_to_back += sent_at[i] == sent_at[i - 1];
  EXPECT_GT(back_to_back, items / 500);
}

TEST(Pacer, StopsWhenAskedOrWhenTheSenderIsDone) {
  TManualClock clock;
  auto wait_until = [&](int64_t due) { clock.SetMicros(due); };
  uint64_t calls = 0;
  TPaceStats done = RunPaced(
      clock, 20000, wait_until, [&](uint64_t k) { return ++calls, k < 3; }, [] { return false; });
  EXPECT_EQ(done.Sent, 3u);
  EXPECT_EQ(calls, 4u);

  bool stop = false;
  uint64_t sent = 0;
  TPaceStats stopped = RunPaced(
      clock, 20000, wait_until,
      [&](uint64_t) {
        stop = ++sent == 5;
        return true;
      },
      [&] { return stop; });
  EXPECT_EQ(stopped.Sent, 5u);
  EXPECT_EQ(stopped.DriftMicros(), 0);
}

}  // namespace
}  // namespace halvane
