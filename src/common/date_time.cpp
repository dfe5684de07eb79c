/*
 * Converts system time to the day-based TDateTime, splits one back into calendar fields with
 * integer arithmetic, and renders those fields through a token format. Split, Padded and the
 * scanning helpers serve only FormatDateTime.
 */
#include "common/date_time.h"

#include <cmath>
#include <ctime>

namespace halvane {

namespace {
// Days from 1899-12-30 to 1970-01-01.
constexpr double kUnixEpochDays = 25569.0;
}  // namespace

TDateTime ToDateTime(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  auto micros = duration_cast<microseconds>(when.time_since_epoch()).count();
  std::time_t seconds = static_cast<std::time_t>(micros / 1000000);
  std::tm local{};
  // tm_gmtoff is the local zone's offset at this second, so the result is local time: the epoch
  // with an offset of 3600 gives 25569 + 3600/86400 ≈ 25569.0417.
  localtime_r(&seconds, &local);
  double offset = static_cast<double>(local.tm_gmtoff);
  return kUnixEpochDays + (static_cast<double>(micros) / 1e6 + offset) / 86400.0;
}

TDateTime NowDateTime() {
  return ToDateTime(std::chrono::system_clock::now());
}

namespace {

struct TCivil {
  int year, month, day, weekday;  // weekday 0 = Sunday
  int hour, minute, second, millisecond;
};

TCivil Split(TDateTime when) {
  // Rounds to whole milliseconds, then floors the day even below zero: -0.25 gives total_ms
  // -21600000, days -1 and ms 64800000, which is 18:00 on the day before.
  long long total_ms = std::llround(when * 86400000.0);
  long long days = total_ms >= 0 ? total_ms / 86400000 : -((-total_ms + 86399999) / 86400000);
  long long ms = total_ms - days * 86400000;
  // Days since 1970-01-01 to a civil date (proleptic Gregorian).
  long long z = days - static_cast<long long>(kUnixEpochDays) + 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const long long doe = z - era * 146097;
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long long mp = (5 * doy + 2) / 153;
  TCivil c{};
  c.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  // The month count mp runs from March, so mp 10 and 11 become January and February; those belong
  // to the next calendar year, hence the +1 on the year.
  c.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  c.year = static_cast<int>(yoe + era * 400 + (c.month <= 2 ? 1 : 0));
  const long long unix_days = days - static_cast<long long>(kUnixEpochDays);
  // Adding 11 keeps the value non-negative before the last % 7: unix_days -1 gives (-1 + 11) % 7 =
  // 3, a Wednesday.
  c.weekday = static_cast<int>(((unix_days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  c.hour = static_cast<int>(ms / 3600000);
  c.minute = static_cast<int>(ms / 60000 % 60);
  c.second = static_cast<int>(ms / 1000 % 60);
  c.millisecond = static_cast<int>(ms % 1000);
  return c;
}

const char* const kMonthNames[] = {"January",   "February", "March",    "April",
                                   "May",       "June",     "July",     "August",
                                   "September", "October",  "November", "December"};
const char* const kDayNames[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                 "Thursday", "Friday", "Saturday"};

std::string Padded(int value, int width) {
  std::string digits = std::to_string(value);
  // Left-pads with zeros only: Padded(5, 2) is "05", while a longer value such as Padded(2026, 2)
  // stays whole.
  if (static_cast<int>(digits.size()) < width) digits.insert(0, width - digits.size(), '0');
  return digits;
}

// How many times `c` (any case) repeats at `at`.
size_t RunOf(std::string_view format, size_t at, char c) {
  // The | 0x20 lowercases ASCII letters, so `c` must be given in lower case.
  size_t n = 0;
  while (at + n < format.size() && (format[at + n] | 0x20) == c) ++n;
  return n;
}

bool StartsWithNoCase(std::string_view text, size_t at, std::string_view prefix) {
  // Callers pass at below text.size(), so the subtraction cannot wrap; the prefix must be lower
  // case.
  if (text.size() - at < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if ((text[at + i] | 0x20) != prefix[i]) return false;
  }
  return true;
}

}  // namespace

std::string FormatDateTime(std::string_view format, TDateTime when) {
  const TCivil c = Split(when);
  // The whole format is scanned for a marker first, so an hour token written before am/pm already
  // uses the 12-hour clock.
  const bool twelve_hour = [&] {
    for (size_t i = 0; i < format.size(); ++i) {
      if (StartsWithNoCase(format, i, "am/pm") || StartsWithNoCase(format, i, "a/p")) return true;
    }
    return false;
  }();
  std::string out;
  bool after_hour = false;
  size_t i = 0;
  while (i < format.size()) {
    const char ch = format[i];
    const char lower = static_cast<char>(ch | 0x20);
    // An unterminated quote copies the rest of the format; i then passes its end and the loop
    // stops.
    if (ch == '"' || ch == '\'') {
      size_t end = format.find(ch, i + 1);
      if (end == std::string_view::npos) end = format.size();
      out.append(format.substr(i + 1, end - i - 1));
      i = end + 1;
      continue;
    }
    if (StartsWithNoCase(format, i, "am/pm")) {
      out += c.hour < 12 ? "am" : "pm";
      i += 5;
      continue;
    }
    if (StartsWithNoCase(format, i, "a/p")) {
      out += c.hour < 12 ? "a" : "p";
      i += 3;
      continue;
    }
    if (lower == 'y' || lower == 'm' || lower == 'd' || lower == 'h' || lower == 'n' ||
        lower == 's' || lower == 'z') {
      const size_t n = RunOf(format, i, lower);
      switch (lower) {
        case 'y':
          // Two letters or fewer give the last two digits of the year; three or more give four
          // digits, so yyy behaves like yyyy.
          out += n <= 2 ? Padded(c.year % 100, 2) : Padded(c.year, 4);
          break;
        case 'm':
          // after_hour is set only by an hour token and survives literal characters, so in "hh:mm"
          // the mm is minutes, while mmm and mmmm stay month names even there.
          if (after_hour && n <= 2) {
            out += n == 2 ? Padded(c.minute, 2) : std::to_string(c.minute);
          } else if (n >= 4) {
            out += kMonthNames[c.month - 1];
          } else if (n == 3) {
            out += std::string(kMonthNames[c.month - 1]).substr(0, 3);
          } else {
            out += n == 2 ? Padded(c.month, 2) : std::to_string(c.month);
          }
          break;
        case 'd':
          if (n >= 4) {
            out += kDayNames[c.weekday];
          } else if (n == 3) {
            out += std::string(kDayNames[c.weekday]).substr(0, 3);
          } else {
            out += n == 2 ? Padded(c.day, 2) : std::to_string(c.day);
          }
          break;
        case 'h': {
          int hour = c.hour;
          // Maps 0 and 12 to 12, and 13 to 1.
          if (twelve_hour) hour = hour % 12 == 0 ? 12 : hour % 12;
          out += n >= 2 ? Padded(hour, 2) : std::to_string(hour);
          break;
        }
        case 'n':
          out += n >= 2 ? Padded(c.minute, 2) : std::to_string(c.minute);
          break;
        case 's':
          out += n >= 2 ? Padded(c.second, 2) : std::to_string(c.second);
          break;
        case 'z':
          out += n >= 3 ? Padded(c.millisecond, 3) : std::to_string(c.millisecond);
          break;
      }
      after_hour = lower == 'h';
      i += n;
      continue;
    }
    out += ch;
    ++i;
  }
  return out;
}

unsigned long SecondsBetween(TDateTime earlier, TDateTime later) {
  double seconds = (later - earlier) * 86400.0;
  if (!(seconds > 0)) return 0;
  // The small nudge keeps a difference stored slightly under a whole second, such as 0.9999999,
  // from flooring to one less.
  return static_cast<unsigned long>(std::floor(seconds + 1e-6));
}

}  // namespace halvane
