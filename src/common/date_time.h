#pragma once
// Date-times as the protocol and the stores keep them: days since
// 30 December 1899 as a double, the fraction being the time of day (local).

#include <chrono>
#include <string>
#include <string_view>

namespace halvane {

using TDateTime = double;

// The current local date-time.
TDateTime NowDateTime();
TDateTime ToDateTime(std::chrono::system_clock::time_point when);
// `when` written with a format of these tokens (letters in any case): yyyy yy
// (year), mmmm mmm mm m (month name, short name, number; right after an hour
// token mm and m are minutes), dddd ddd dd d (weekday name, short name, day),
// hh h (hour), nn n (minute), ss s (second), zzz z (millisecond), am/pm and
// a/p (12-hour clock with that marker); text in single or double quotes is
// copied without quotes, anything else as it is. "dd-mm-yyyy hh:nn:ss"
// gives "24-12-2026 18:05:09".
std::string FormatDateTime(std::string_view format, TDateTime when);

// Whole seconds from `earlier` to `later`, 0 when negative.
unsigned long SecondsBetween(TDateTime earlier, TDateTime later);

}  // namespace halvane
