#include "common/clock.h"

#include <chrono>

namespace halvane {

namespace {
class TSteadyClock final : public TClock {
 public:
  int64_t NowMicros() const override {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
  }
};
}  // namespace

TClock& SystemClock() {
  static TSteadyClock clock;
  return clock;
}

}  // namespace halvane
