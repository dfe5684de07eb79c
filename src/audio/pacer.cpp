/*
 * Calls a send callback on a fixed schedule measured from one start time, and records how late
 * each send ran.
 */
#include "audio/pacer.h"

#include <algorithm>

namespace halvane {

TPaceStats RunPaced(const TClock& clock, int64_t period_micros,
                    const std::function<void(int64_t due_micros)>& wait_until,
                    const std::function<bool(uint64_t k)>& send,
                    const std::function<bool()>& stopped) {
  TPaceStats stats;
  const int64_t start = clock.NowMicros();
  for (uint64_t k = 0;; ++k) {
    // Each due time comes from k and the start alone, so one late send never pushes later ones
    // back; with a 20000 µs period, item 3 is due at start + 60000.
    const int64_t due = start + static_cast<int64_t>(k) * period_micros;
    while (!stopped() && clock.NowMicros() < due) wait_until(due);
    if (stopped()) break;
    const int64_t late = clock.NowMicros() - due;
    if (!send(k)) break;
    if (stats.Sent == 0) stats.FirstLateMicros = late;
    stats.LastLateMicros = late;
    stats.MaxLateMicros = std::max(stats.MaxLateMicros, late);
    ++stats.Sent;
  }
  return stats;
}

}  // namespace halvane
