#pragma once
// Real-time pacing on the monotonic clock: item k is due at start + k *
// period, counted from one fixed start, so that a late wake-up (a busy
// machine, a coarse sleep) makes that one item late and never moves the
// ones after it. Sleeping a fixed amount per item would add every wake-up's
// lateness to all later items: minutes of speech would drift by seconds.
//
// Thread safety: one thread.

#include <cstdint>
#include <functional>

#include "common/clock.h"

namespace halvane {

struct TPaceStats {
  uint64_t Sent = 0;
  int64_t FirstLateMicros = 0;  // lateness of the first and the last item
  int64_t LastLateMicros = 0;
  int64_t MaxLateMicros = 0;
  // How far the last item is off the wall clock against the first: the
  // spacing of the send times minus the spacing of the due times.
  int64_t DriftMicros() const { return LastLateMicros - FirstLateMicros; }
};

// Calls send(k) for k = 0, 1, ... at its due time until it answers false.
// `wait_until(due)` is called while clock.NowMicros() < due and may return
// early or late; `stopped()` ends the run between items.
TPaceStats RunPaced(const TClock& clock, int64_t period_micros,
                    const std::function<void(int64_t due_micros)>& wait_until,
                    const std::function<bool(uint64_t k)>& send,
                    const std::function<bool()>& stopped);

}  // namespace halvane
