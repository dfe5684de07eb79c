#pragma once
// Polls a condition that other threads make true, so that a test waits only
// as long as the machine needs and no longer.

#include <chrono>
#include <thread>

namespace halvane::testing {

// True as soon as `condition()` holds; false when `timeout` passes first.
// The timeout is generous because sanitizers on a busy machine are slow; a
// passing test never waits for it.
template <typename F>
bool WaitUntil(F condition, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace halvane::testing
