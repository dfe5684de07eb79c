#pragma once
// TLogRateLimiter: keeps lines that repeat from filling the log.
//
// Lines are of one kind when their category and text are the same once every
// run of digits is set aside ("playerid 17 not found" and "playerid 9 not
// found" are one kind). Of each kind at most kLinesPerWindow lines pass in a
// window of kWindowMicros, which opens with the first line of the kind; the
// rest of that window is counted, not written. A window that left lines out
// is reported by one summary line, "<n> similar lines left out, the first:
// <text>", with the category, type and depth of the first line left out. A
// summary is due once its window has ended, and is handed out by the next
// Admit() of any kind (at most a window later) or by TakePending(). Lines
// that pass keep their text exactly.
//
// The table holds at most kMaxKinds kinds; when it is full of open windows,
// the lines of new kinds share one window together.
//
// Thread safety: every operation may be called from any thread; one mutex
// guards the table and nothing is called out while it is held. Time comes
// from the clock given, so tests move it by hand.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/clock.h"
#include "common/mutex.h"
#include "common/thread_annotations.h"
#include "logging/log_object.h"

namespace halvane {

class TLogRateLimiter {
 public:
  static constexpr uint32_t kLinesPerWindow = 10;
  static constexpr int64_t kWindowMicros = 1'000'000;
  static constexpr size_t kMaxKinds = 1024;

  // A line to write about lines left out.
  struct TSummary {
    TLogMessageType Type;
    TLogMessageDepth Depth;
    std::string Category;
    std::string Message;
  };

  explicit TLogRateLimiter(const TClock& clock = SystemClock());

  // Whether this line may be written now. Summaries that have become due are
  // appended to `due`; the caller writes them before the line.
  bool Admit(TLogMessageType type, TLogMessageDepth depth, std::string_view category,
             std::string_view text, std::vector<TSummary>& due) EXCLUDES(mutex_);
  // Every summary still pending, due or not, and an empty table (the log
  // closes).
  std::vector<TSummary> TakePending() EXCLUDES(mutex_);

 private:
  struct TKind {
    int64_t window_start = 0;
    uint32_t written = 0;
    uint64_t left_out = 0;
    TLogMessageType type = lmtDebug;
    TLogMessageDepth depth = lmdAll;
    std::string category;
    std::string first_left_out;
  };

  static std::string KindKey(std::string_view category, std::string_view text);
  static TSummary SummaryOf(const TKind& kind);
  // Hands out the summaries of ended windows and forgets those kinds.
  void SweepLocked(int64_t now, std::vector<TSummary>& due) REQUIRES(mutex_);

  const TClock& clock_;
  TMutex mutex_;
  std::unordered_map<std::string, TKind> kinds_ GUARDED_BY(mutex_);
  int64_t next_sweep_ GUARDED_BY(mutex_) = 0;
};

}  // namespace halvane
