#pragma once
// TLoginDelays: the web port's side of the login throttle. Basic credentials
// are checked only when the throttle (TLoginThrottle: by address and by
// account, on the web interface's clock) lets the attempt through; a refused
// attempt is answered at once without a look at them, so that parallel
// requests gain nothing. The answer to wrong credentials waits 0.5 s for the
// address's first recent failure and twice as long for each further one, up
// to 8 s. A request without credentials is no attempt (browsers send one
// first to get the prompt).
//
// Thread-safe (the throttle has its own lock); times come from the clock.

#include <chrono>
#include <cstdint>
#include <string>

#include "common/clock.h"
#include "common/login_throttle.h"

namespace halvane {

class TLoginDelays {
 public:
  static constexpr std::chrono::milliseconds kFirstDelay{500};
  static constexpr std::chrono::milliseconds kLongestDelay{8000};

  explicit TLoginDelays(const TClock& clock) : clock_(clock) {}

  // Whether the credentials may be checked now; if so, the attempt counts as
  // a failure until Succeeded().
  TLoginThrottle::TVerdict Attempt(const std::string& address, const std::string& user);
  // How long the answer to a checked, wrong attempt from `address` waits.
  std::chrono::milliseconds Failed(const std::string& address);
  void Succeeded(const std::string& address, const std::string& user);
  // Failures counted for `address` (0 once forgotten).
  int Failures(const std::string& address);
  TLoginThrottle& Throttle() { return throttle_; }

 private:
  const TClock& clock_;
  TLoginThrottle throttle_;
};

}  // namespace halvane
