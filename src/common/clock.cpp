/*
 * Backs SystemClock() with the standard steady and system clocks.
 */
#include "common/clock.h"

#include <chrono>

namespace halvane {

namespace {
class TSystemClock final : public TClock {
 public:
  int64_t NowMicros() const override {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
  }
  TWallTime WallTime() const override { return std::chrono::system_clock::now(); }
};
}  // namespace

TClock& SystemClock() {
  // The clock is built once, thread-safely, on the first call, and every caller shares it.
  static TSystemClock clock;
  return clock;
}

}  // namespace halvane
