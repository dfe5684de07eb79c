/*
 * Tests FormatDateTime's format tokens on one fixed moment, stored as fractional days since 30
 * December 1899. It also tests that a TManualClock keeps two separate times: a microsecond counter
 * that timeouts use, and a wall calendar. AdvanceMs moves both, SetWallTime moves only the
 * calendar, and the constructor can set each one directly.
 */
#include "common/date_time.h"

#include <gtest/gtest.h>

#include "common/clock.h"

namespace halvane {
namespace {

// 24 December 2026, 18:05:09.250 (a Thursday), as days since 30 Dec 1899.
constexpr TDateTime kChristmasEve = 46380.0 + (18 * 3600 + 5 * 60 + 9.25) / 86400.0;

TEST(DateTime, FormatDateTimeWritesTheTokensOfTheFormat) {
  struct TCase {
    const char* format;
    const char* expected;
  };
  // Both letter cases of a token mean the same, a single letter drops the leading zero, and a
  // quoted run in single or double quotes is copied without its quotes.
  const TCase cases[] = {
      {"dd-mm-yyyy hh:nn:ss", "24-12-2026 18:05:09"},
      {"DD-MM-YYYY HH:NN:SS", "24-12-2026 18:05:09"},
      {"yyyy-mm-dd hh:mm", "2026-12-24 18:05"},  // m after an hour is a minute
      {"d/m/yy h:n:s.zzz", "24/12/26 18:5:9.250"},
      {"dddd, d mmmm yyyy", "Thursday, 24 December 2026"},
      {"ddd d mmm", "Thu 24 Dec"},
      {"h:nn am/pm", "6:05 pm"},
      {"hh a/p", "06 p"},
      {"'at' hh \"o'clock\"", "at 18 o'clock"},
      {"", ""},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(FormatDateTime(c.format, kChristmasEve), c.expected) << c.format;
  }
  // Zero is the epoch itself, at midnight.
  EXPECT_EQ(FormatDateTime("dd-mm-yyyy hh:nn:ss", 0), "30-12-1899 00:00:00");
  // Here 25569 is 1 January 1970: the 31 days of January and the 28 of February bring it to 1
  // March.
  EXPECT_EQ(FormatDateTime("dd-mm-yyyy", 25569.0 + 59), "01-03-1970");  // after 28 February
  // The 30 years from 1970 hold 7 leap days, which reaches 1 January 2000; 59 more days land on 29
  // February because 2000 is a leap year.
  EXPECT_EQ(FormatDateTime("dd-mm-yyyy", 25569.0 + 365 * 30 + 7 + 59), "29-02-2000");
}

// A manual clock's calendar moves with its micros, and setting the calendar
// leaves the micros (the timeouts) where they are.
TEST(DateTime, AManualClocksCalendarMovesWithItsMicros) {
  using std::chrono::hours;
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  TManualClock clock;
  const TDateTime start = clock.WallDateTime();
  EXPECT_EQ(clock.WallTime(), TManualClock::kStartWallTime);
  EXPECT_EQ(start, ToDateTime(TManualClock::kStartWallTime));

  clock.AdvanceMs(90'000);
  EXPECT_EQ(clock.WallTime(), TManualClock::kStartWallTime + seconds(90));
  // AdvanceMs(90'000) is 90 seconds, on the calendar as well as the micros.
  EXPECT_EQ(SecondsBetween(start, clock.WallDateTime()), 90u);

  const int64_t micros = clock.NowMicros();
  clock.SetWallTime(TManualClock::kStartWallTime - hours(24));
  EXPECT_EQ(clock.NowMicros(), micros);
  EXPECT_EQ(SecondsBetween(clock.WallDateTime(), start), 86400u);
  clock.AdvanceMs(500);
  EXPECT_EQ(clock.WallTime(), TManualClock::kStartWallTime - hours(24) + milliseconds(500));

  const TClock::TWallTime given = TManualClock::kStartWallTime + hours(1000);
  // The constructor takes the starting micros and the starting wall time.
  const TManualClock other(7, given);
  EXPECT_EQ(other.NowMicros(), 7);
  EXPECT_EQ(other.WallTime(), given);
}

}  // namespace
}  // namespace halvane
