#pragma once
// Date-times as the protocol and the stores keep them: days since
// 30 December 1899 as a double, the fraction being the time of day (local).

#include <chrono>
#include <string>

namespace halvane {

using TDateTime = double;

// The current local date-time.
TDateTime NowDateTime();
TDateTime ToDateTime(std::chrono::system_clock::time_point when);
// Whole seconds from `earlier` to `later`, 0 when negative.
unsigned long SecondsBetween(TDateTime earlier, TDateTime later);

}  // namespace halvane
