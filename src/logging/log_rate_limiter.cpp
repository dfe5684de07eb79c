/*
 * Keeps repeated log lines from flooding the log by counting lines per kind in one mutex-guarded
 * table. KindKey folds a line's category and text into a key in which each run of digits becomes
 * '#'. Admit passes the first kLinesPerWindow lines of each kind per window and counts the rest.
 * When a counted window ends, through a sweep or the kind's reset, it becomes a summary built by
 * SummaryOf. TakePending hands out all counted kinds and empties the table.
 */
#include "logging/log_rate_limiter.h"

#include <cctype>

namespace halvane {

namespace {

// The key of the kind that lines of new kinds share when the table is full.
constexpr char kOverflowKey[] = "\x01";

}  // namespace

TLogRateLimiter::TLogRateLimiter(const TClock& clock) : clock_(clock) {}

// Example: category "NET" and text "id 17 of 9" give "NET", a '\0', then "id # of #"; the '\0'
// marks where the category ends within the key.
std::string TLogRateLimiter::KindKey(std::string_view category, std::string_view text) {
  std::string key(category);
  key += '\0';
  bool in_number = false;
  for (char c : text) {
    // The cast to unsigned char keeps std::isdigit defined for bytes above 127.
    const bool digit = std::isdigit(static_cast<unsigned char>(c)) != 0;
    if (!digit) {
      key += c;
    } else if (!in_number) {
      key += '#';
    }
    // in_number remembers whether the previous character was a digit, so only the first digit of a
    // run adds '#'.
    in_number = digit;
  }
  return key;
}

TLogRateLimiter::TSummary TLogRateLimiter::SummaryOf(const TKind& kind) {
  return {
      kind.type, kind.depth, kind.category,
      std::to_string(kind.left_out) + " similar lines left out, the first: " + kind.first_left_out};
}

// Only kinds whose window has lasted kWindowMicros or more are erased, and a summary is made only
// if they left lines out. Setting next_sweep_ means Admit sweeps at most once per window length,
// apart from the sweep it forces when the table is full.
void TLogRateLimiter::SweepLocked(int64_t now, std::vector<TSummary>& due) {
  for (auto it = kinds_.begin(); it != kinds_.end();) {
    if (now - it->second.window_start < kWindowMicros) {
      ++it;
      continue;
    }
    if (it->second.left_out > 0) due.push_back(SummaryOf(it->second));
    it = kinds_.erase(it);
  }
  next_sweep_ = now + kWindowMicros;
}

bool TLogRateLimiter::Admit(TLogMessageType type, TLogMessageDepth depth, std::string_view category,
                            std::string_view text, std::vector<TSummary>& due) {
  // The key is built before the mutex is taken, so the string work stays out of the locked
  // section.
  std::string key = KindKey(category, text);
  TMutexLock guard(mutex_);
  const int64_t now = clock_.NowMicros();
  if (now >= next_sweep_) SweepLocked(now, due);

  auto it = kinds_.find(key);
  // A new kind meeting a full table first forces a sweep. If the table is still full, the line is
  // counted under kOverflowKey, which all such lines share.
  if (it == kinds_.end() && kinds_.size() >= kMaxKinds) {
    SweepLocked(now, due);
    if (kinds_.size() >= kMaxKinds) key = kOverflowKey;
    it = kinds_.find(key);
  }
  if (it == kinds_.end()) {
    it = kinds_.try_emplace(std::move(key)).first;
    it->second.window_start = now;
  } else if (now - it->second.window_start >= kWindowMicros) {
    if (it->second.left_out > 0) due.push_back(SummaryOf(it->second));
    it->second = TKind{};
    it->second.window_start = now;
  }

  TKind& kind = it->second;
  if (kind.written < kLinesPerWindow) {
    ++kind.written;
    return true;
  }
  // Only the first line left out in a window sets the summary's type, depth, category and text.
  if (kind.left_out == 0) {
    kind.type = type;
    kind.depth = depth;
    kind.category = category;
    kind.first_left_out = text;
  }
  ++kind.left_out;
  return false;
}

// Summaries are made whether or not the window has ended, and the whole table is dropped.
std::vector<TLogRateLimiter::TSummary> TLogRateLimiter::TakePending() {
  std::vector<TSummary> pending;
  TMutexLock guard(mutex_);
  for (const auto& [key, kind] : kinds_) {
    if (kind.left_out > 0) pending.push_back(SummaryOf(kind));
  }
  kinds_.clear();
  return pending;
}

}  // namespace halvane
