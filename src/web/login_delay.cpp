/*
 * Forwards each call to the throttle with the clock's current microseconds, and turns an address's
 * failure count into a doubling answer delay.
 */
#include "web/login_delay.h"

#include <algorithm>

namespace halvane {

TLoginThrottle::TVerdict TLoginDelays::Attempt(const std::string& address,
                                               const std::string& user) {
  return throttle_.Attempt(clock_.NowMicros(), address, user);
}

std::chrono::milliseconds TLoginDelays::Failed(const std::string& address) {
  const int failures = throttle_.AddressFailures(clock_.NowMicros(), address);
  std::chrono::milliseconds delay = kFirstDelay;
  // Doubles once per failure after the first and stops at the cap: 1 failure gives 500 ms, 3 give
  // 2000 ms, 5 or more give 8000 ms, and 0 also gives 500 ms.
  for (int i = 1; i < failures && delay < kLongestDelay; ++i) delay *= 2;
  return std::min(delay, kLongestDelay);
}

void TLoginDelays::Succeeded(const std::string& address, const std::string& user) {
  throttle_.Succeeded(clock_.NowMicros(), address, user);
}

int TLoginDelays::Failures(const std::string& address) {
  return throttle_.AddressFailures(clock_.NowMicros(), address);
}

}  // namespace halvane
