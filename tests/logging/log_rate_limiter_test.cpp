// Repeated log lines: how many pass, what the summaries say and when they
// come, through a log object on a hand-moved clock.
#include "logging/log_rate_limiter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/recording_log.h"

namespace halvane {
namespace {

using testing::TRecordingLog;

class LogRateLimit : public ::testing::Test {
 protected:
  LogRateLimit() {
    log.MessageTypes = 0xFF;
    log.MessageDepths = 0xFF;
    log.LimitRepeats(clock);
  }
  // "category|message" per line written since the last call.
  std::vector<std::string> Written() {
    std::vector<std::string> out;
    auto lines = log.Lines();
    for (size_t i = seen_; i < lines.size(); ++i) {
      out.push_back(lines[i].Category + "|" + lines[i].Message);
    }
    seen_ = lines.size();
    return out;
  }

  TManualClock clock;
  TRecordingLog log;

 private:
  size_t seen_ = 0;
};

TEST_F(LogRateLimit, TenLinesOfAKindPerSecondThenOneSummary) {
  for (int i = 1; i <= 25; ++i) {
    log.LogFmt(lmtError, lmdAll, "StoreReceivedPacket", "playerid %1 not found", {i});
    clock.AdvanceMs(10);
  }
  std::vector<std::string> first;
  for (int i = 1; i <= 10; ++i) {
    first.push_back("StoreReceivedPacket|playerid " + std::to_string(i) + " not found");
  }
  EXPECT_EQ(Written(), first) << "the lines that pass keep their text";

  clock.AdvanceMs(750);  // 1000 ms after the first line: a new window
  log.Log(lmtError, lmdAll, "StoreReceivedPacket", "playerid 99 not found");
  EXPECT_EQ(Written(), (std::vector<std::string>{
                           "StoreReceivedPacket|15 similar lines left out, the first: playerid "
                           "11 not found",
                           "StoreReceivedPacket|playerid 99 not found",
                       }));
  auto lines = log.Lines();
  EXPECT_EQ(lines[10].Type, lmtError);  // the summary is filed like the lines it stands for
  EXPECT_EQ(lines[10].Depth, lmdAll);
}

TEST_F(LogRateLimit, KindsAreCategoryAndTextWithNumbersAside) {
  struct Case {
    const char* category;
    const char* text;
    size_t written;  // of 15 lines, the number written
  };
  const Case cases[] = {
      {"UDP VOICE", "voice of player 7 in channel 12 has no parent", 10},
      {"UDP VOICE", "voice of player 8 in channel 12 has no parent", 0},  // same kind as above
      {"OTHER", "voice of player 7 in channel 12 has no parent", 10},     // another category
      {"UDP VOICE", "voice of player 7 has no channel", 10},              // another text
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    for (int i = 0; i < 15; ++i) log.Log(lmtDebug, lmdInfo, c.category, c.text);
    EXPECT_EQ(Written().size(), c.written);
  }
}

TEST_F(LogRateLimit, SummariesComeWithAnyLaterLineAndAtTheEnd) {
  for (int i = 0; i < 12; ++i) log.LogFmt(lmtWarning, lmdInfo, "A", "flood %1", {i});
  for (int i = 0; i < 14; ++i) log.LogFmt(lmtWarning, lmdInfo, "B", "burst %1", {i});
  Written();
  clock.AdvanceMs(1000);
  log.Log(lmtWarning, lmdInfo, "C", "something else");
  auto written = Written();
  ASSERT_EQ(written.size(), 3u);
  EXPECT_EQ(written.back(), "C|something else");
  std::sort(written.begin(), written.end() - 1);
  EXPECT_EQ(written[0], "A|2 similar lines left out, the first: flood 10");
  EXPECT_EQ(written[1], "B|4 similar lines left out, the first: burst 10");

  // A window still open when the log goes is reported by FlushRepeats.
  for (int i = 0; i < 13; ++i) log.Log(lmtWarning, lmdInfo, "D", "tail");
  Written();
  log.FlushRepeats();
  EXPECT_EQ(Written(), std::vector<std::string>{"D|3 similar lines left out, the first: tail"});
  log.FlushRepeats();
  EXPECT_TRUE(Written().empty());
}

// A steady flood for ten seconds: about ten lines and one summary a second,
// and every line is either written or counted.
TEST_F(LogRateLimit, SteadyFloodIsBoundedAndFullyCounted) {
  constexpr int kSeconds = 10, kPerSecond = 5000;
  for (int s = 0; s < kSeconds; ++s) {
    for (int i = 0; i < kPerSecond; ++i) {
      log.LogFmt(lmtError, lmdAll, "StoreReceivedPacket", "playerid %1 not found", {i});
      clock.AdvanceMicros(1'000'000 / kPerSecond);
    }
  }
  log.FlushRepeats();
  size_t written = 0, summaries = 0;
  uint64_t counted = 0;
  for (const auto& line : log.Lines()) {
    const size_t at = line.Message.find(" similar lines left out");
    if (at == std::string::npos) {
      ++written;
    } else {
      ++summaries;
      counted += std::stoull(line.Message.substr(0, at));
    }
  }
  EXPECT_EQ(written, size_t{kSeconds} * TLogRateLimiter::kLinesPerWindow);
  EXPECT_EQ(summaries, size_t{kSeconds});
  EXPECT_EQ(written + counted, uint64_t{kSeconds} * kPerSecond);
}

// Lines that differ in more than numbers (peer-controlled text, say) cannot
// grow the table past its bound: new kinds then share one window.
TEST_F(LogRateLimit, ManyKindsShareOneWindowBeyondTheBound) {
  const size_t kinds = TLogRateLimiter::kMaxKinds + 500;
  auto name = [](size_t i) {
    std::string text;
    for (; i > 0 || text.empty(); i /= 26) text += static_cast<char>('a' + i % 26);
    return text;
  };
  for (size_t i = 0; i < kinds; ++i) log.Log(lmtDebug, lmdInfo, "X", "nick " + name(i));
  EXPECT_EQ(Written().size(), TLogRateLimiter::kMaxKinds + TLogRateLimiter::kLinesPerWindow);
  log.FlushRepeats();
  EXPECT_EQ(Written(), std::vector<std::string>{
                           "X|490 similar lines left out, the first: nick " +
                           name(TLogRateLimiter::kMaxKinds + TLogRateLimiter::kLinesPerWindow)});
}

// The process-wide counts the monitoring endpoint shows move with every
// line written, summaries included, and every line left out.
TEST_F(LogRateLimit, LinesWrittenAndLeftOutAreCounted) {
  const TLogLineCounts before = LogLineCounts();
  for (int i = 0; i < 25; ++i) log.Log(lmtError, lmdAll, "X", "same");
  TLogLineCounts now = LogLineCounts();
  EXPECT_EQ(now.Written - before.Written, 10u);
  EXPECT_EQ(now.LeftOut - before.LeftOut, 15u);
  log.FlushRepeats();  // the summary
  now = LogLineCounts();
  EXPECT_EQ(now.Written - before.Written, 11u);
  EXPECT_EQ(now.LeftOut - before.LeftOut, 15u);
  EXPECT_EQ(log.Lines().size(), 11u);
}

TEST(LogRateLimitOff, ALogObjectWithoutTheLimitWritesEverything) {
  TRecordingLog log;
  log.MessageTypes = 0xFF;
  log.MessageDepths = 0xFF;
  for (int i = 0; i < 50; ++i) log.Log(lmtDebug, lmdInfo, "X", "same");
  log.FlushRepeats();
  EXPECT_EQ(log.Lines().size(), 50u);
}

}  // namespace
}  // namespace halvane
