#pragma once
// TRejectLogGate: which rejected datagrams are told in the log. The first of
// each reason passes, then at most one a second per reason; the line that
// passes carries the count, so nothing is lost but the repetition. A flood of
// hostile datagrams thus writes a few lines a second, not one per datagram.
//
// Thread safety: any thread; each reason is one atomic deadline.

#include <array>
#include <atomic>
#include <cstdint>
#include <limits>

#include "protocol/reject_reason.h"

namespace halvane {

class TRejectLogGate {
 public:
  static constexpr int64_t kIntervalMicros = 1'000'000;

  TRejectLogGate() {
    for (auto& next : next_) next.store(std::numeric_limits<int64_t>::min());
  }

  // Whether a rejection of `reason` at `now_micros` is logged.
  bool Admit(TRejectReason reason, int64_t now_micros) {
    std::atomic<int64_t>& next = next_[static_cast<size_t>(reason)];
    int64_t due = next.load(std::memory_order_relaxed);
    if (now_micros < due) return false;
    // Of two threads at the same moment, one passes.
    return next.compare_exchange_strong(due, now_micros + kIntervalMicros,
                                        std::memory_order_relaxed);
  }

 private:
  std::array<std::atomic<int64_t>, kRejectReasonCount> next_;
};

}  // namespace halvane
