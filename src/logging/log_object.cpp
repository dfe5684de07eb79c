/*
 * Holds the name tables, the filter and the path every message takes before a variant writes it.
 * Log and LogFmt test Passes against the two bit sets that LoadFilter parses from INI keywords,
 * cut the category and hand the line to Emit. Emit writes the line directly, or asks the repeat
 * limiter and writes any due summaries first. It also keeps the process-wide counts that
 * LogLineCounts reads.
 */
#include "logging/log_object.h"

#include <atomic>
#include <cstdio>

#include "common/ini_file.h"
#include "common/text.h"
#include "logging/log_rate_limiter.h"

namespace halvane {

namespace {

// Indexed by enum value, so the order of these names must match TLogMessageType and
// TLogMessageDepth.
constexpr const char* kTypeNames[] = {"DEBUG", "WARNING", "ERROR", "ALL"};
constexpr const char* kDepthNames[] = {"Important",     "All",      "Usefull",
                                       "ProcedureInfo", "Commands", "Info"};
constexpr const char* kTypeKeywords[] = {"LMTDEBUG", "LMTWARNING", "LMTERROR", "LMTALL"};
constexpr const char* kDepthKeywords[] = {"LMDIMPORTANT",     "LMDALL",      "LMDUSEFULL",
                                          "LMDPROCEDUREINFO", "LMDCOMMANDS", "LMDINFO"};

// Every keyword that occurs in `value` (upper-cased) as a substring adds its bit;
// separators between keywords are free.
template <size_t N>
uint8_t ParseKeywords(const std::string& value, const char* const (&keywords)[N]) {
  // Matching is by substring: "lmtError, lmtWarning" sets bits 2 and 1, giving 6, and an unknown
  // word adds nothing.
  std::string upper = UpperCase(value);
  uint8_t set = 0;
  for (size_t i = 0; i < N; ++i) {
    if (upper.find(keywords[i]) != std::string::npos) set |= static_cast<uint8_t>(1u << i);
  }
  return set;
}

}  // namespace

const char* LogTypeName(TLogMessageType type) {
  // Values past the last enumerator yield "?" instead of reading past the table.
  return type <= lmtAll ? kTypeNames[type] : "?";
}

const char* LogDepthName(TLogMessageDepth depth) {
  return depth <= lmdInfo ? kDepthNames[depth] : "?";
}

TLogArg::TLogArg(double value) {
  char buffer[64];
  // %g keeps six significant digits: 0.1 prints "0.1" and 1234567.0 prints "1.23457e+06".
  std::snprintf(buffer, sizeof buffer, "%g", value);
  text_ = buffer;
}

std::string FormatLogMessage(std::string_view message, TLogArgs args) {
  std::string text(message);
  size_t position = 1;
  for (const TLogArg& arg : args) {
    std::string placeholder = "%";
    placeholder += std::to_string(position);
    text = ReplaceTextAll(text, placeholder, arg.Text());
    ++position;
  }
  return text;
}

TLogObject::TLogObject() = default;
TLogObject::TLogObject(TLogObject&&) noexcept = default;
TLogObject& TLogObject::operator=(TLogObject&&) noexcept = default;
TLogObject::~TLogObject() = default;

void TLogObject::LimitRepeats(const TClock& clock) {
  // A second call replaces any earlier limiter together with its state.
  limiter_ = std::make_unique<TLogRateLimiter>(clock);
}

namespace {

// Relaxed atomics: they are only counters and are read with no ordering against the lines
// themselves.
std::atomic<uint64_t> g_lines_written{0};
std::atomic<uint64_t> g_lines_left_out{0};

}  // namespace

TLogLineCounts LogLineCounts() {
  return {g_lines_written.load(std::memory_order_relaxed),
          g_lines_left_out.load(std::memory_order_relaxed)};
}

void TLogObject::FlushRepeats() {
  if (!limiter_) return;
  for (const auto& summary : limiter_->TakePending()) {
    // Summaries count as written lines but not as lines left out.
    g_lines_written.fetch_add(1, std::memory_order_relaxed);
    WriteLine(summary.Message, summary.Category, summary.Type, summary.Depth);
  }
}

void TLogObject::Emit(TLogMessageType type, TLogMessageDepth depth, std::string_view category,
                      std::string_view message) {
  if (!limiter_) {
    g_lines_written.fetch_add(1, std::memory_order_relaxed);
    return WriteLine(message, category, type, depth);
  }
  // Summaries that became due are written before the new line, so they appear ahead of the line
  // just admitted.
  std::vector<TLogRateLimiter::TSummary> due;
  const bool admitted = limiter_->Admit(type, depth, category, message, due);
  for (const auto& summary : due) {
    WriteLine(summary.Message, summary.Category, summary.Type, summary.Depth);
  }
  // With two summaries due and the line left out, Written grows by 2 and LeftOut by 1; with the
  // line admitted, they grow by 3 and 0.
  g_lines_written.fetch_add(due.size() + (admitted ? 1 : 0), std::memory_order_relaxed);
  if (!admitted) g_lines_left_out.fetch_add(1, std::memory_order_relaxed);
  if (admitted) WriteLine(message, category, type, depth);
}

void TLogObject::LoadFilter(TIniFile& ini, std::string_view section) {
  std::string types = ini.ReadString(section, "MessageTypes", "");
  // When MessageTypes is blank, MessageDepths is overwritten with LMDALL as well, even if it held
  // a value.
  if (Trim(types).empty()) {
    ini.WriteString(section, "MessageTypes", "LMTALL");
    ini.WriteString(section, "MessageDepths", "LMDALL");
    types = "LMTALL";
  }
  MessageTypes = ParseKeywords(types, kTypeKeywords);
  // A blank or unmatched MessageDepths gives 0, and Passes then refuses every message.
  MessageDepths = ParseKeywords(ini.ReadString(section, "MessageDepths", ""), kDepthKeywords);
}

bool TLogObject::Passes(TLogMessageType type, TLogMessageDepth depth) const {
  // MessageTypes 6 (error, warning) with MessageDepths 2 (lmdAll) passes lmtError at lmdInfo but
  // refuses lmtDebug at any depth.
  bool type_ok = (MessageTypes & (1u << type)) || (MessageTypes & (1u << lmtAll));
  bool depth_ok = (MessageDepths & (1u << lmdAll)) || (MessageDepths & (1u << depth));
  return type_ok && depth_ok;
}

void TLogObject::Log(TLogMessageType type, TLogMessageDepth depth, std::string_view category,
                     std::string_view message) {
  // The category is cut to kMaxCategory here, before the repeat limit and WriteLine see it.
  if (Passes(type, depth)) Emit(type, depth, category.substr(0, kMaxCategory), message);
}

void TLogObject::LogFmt(TLogMessageType type, TLogMessageDepth depth, std::string_view category,
                        std::string_view message, TLogArgs args) {
  // The filter runs before formatting, so a refused message costs no argument replacement.
  if (!Passes(type, depth)) return;
  Emit(type, depth, category.substr(0, kMaxCategory), FormatLogMessage(message, args));
}

void TLogObject::LogEnter(TLogMessageType type, TLogMessageDepth depth, std::string_view category,
                          std::string_view procedure) {
  Log(type, depth, category, " Entered " + std::string(procedure));
}

void TLogObject::LogEnterFmt(TLogMessageType type, TLogMessageDepth depth,
                             std::string_view category, std::string_view procedure, TLogArgs args) {
  // Checked before formatting; Log then checks the filter once more.
  if (!Passes(type, depth)) return;
  Log(type, depth, category, " Entered " + FormatLogMessage(procedure, args));
}

void TLogObject::LogLeave(TLogMessageType type, TLogMessageDepth depth, std::string_view category,
                          std::string_view procedure) {
  Log(type, depth, category, " Left " + std::string(procedure));
}

void TLogObject::LogLeaveFmt(TLogMessageType type, TLogMessageDepth depth,
                             std::string_view category, std::string_view procedure, TLogArgs args) {
  if (!Passes(type, depth)) return;
  Log(type, depth, category, " Left " + FormatLogMessage(procedure, args));
}

}  // namespace halvane
