/*
 * Checks TWindowsEvent as an auto-reset event. A SetEvent is consumed by the first successful
 * wait, ResetEvent discards a pending signal, and an infinite wait on another thread returns once
 * the main thread sets the event.
 */
#include "transport/windows_event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace halvane {
namespace {

TEST(WindowsEvent, AutoResetSignalIsConsumedByOneWait) {
  TWindowsEvent event;
  EXPECT_EQ(event.WaitFor(0), TWaitResult::wrTimeout);  // created not signalled
  event.SetEvent();
  EXPECT_EQ(event.WaitFor(0), TWaitResult::wrSignaled);
  EXPECT_EQ(event.WaitFor(5), TWaitResult::wrTimeout);  // consumed
  event.SetEvent();
  event.ResetEvent();
  EXPECT_EQ(event.WaitFor(0), TWaitResult::wrTimeout);
  EXPECT_EQ(event.LastError(), 0);
}

TEST(WindowsEvent, InfiniteWaitWakesOnSetFromAnotherThread) {
  TWindowsEvent event;
  std::atomic<bool> woke{false};
  std::thread waiter([&] {
    EXPECT_EQ(event.WaitFor(kInfinite), TWaitResult::wrSignaled);
    woke = true;
  });
  // The set may come before or after the waiter blocks. Either way the wait must return signalled,
  // because the signal stays until a wait consumes it.
  event.SetEvent();
  waiter.join();
  EXPECT_TRUE(woke);
  // The waiter's successful wait consumed the signal.
  EXPECT_EQ(event.WaitFor(0), TWaitResult::wrTimeout);
}

}  // namespace
}  // namespace halvane
