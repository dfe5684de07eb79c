#pragma once
// TLogObject: the process-wide log with message types, depths, categories and
// a filter read from the INI file.
//
// Log lines are whole even when many threads log at once: each variant
// serialises its own writes. The filter is set before the object is shared and
// only read afterwards.

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

namespace halvane {

class TClock;
class TIniFile;
class TLogRateLimiter;

// How serious a message is. As a filter, lmtAll lets every type through.
enum TLogMessageType : uint8_t { lmtDebug, lmtWarning, lmtError, lmtAll };
// What kind of detail a message is. As a filter, lmdAll lets every depth through.
enum TLogMessageDepth : uint8_t {
  lmdImportant,
  lmdAll,
  lmdUsefull,
  lmdProcedureInfo,
  lmdCommands,
  lmdInfo
};

const char* LogTypeName(TLogMessageType type);     // "DEBUG", "WARNING", ...
const char* LogDepthName(TLogMessageDepth depth);  // "Important", "All", ...

// One argument of LogFmt: a number or a string, kept as its text form.
class TLogArg {
 public:
  template <typename T, std::enable_if_t<std::is_integral_v<T>, int> = 0>
  TLogArg(T value) : text_(std::to_string(value)) {}
  TLogArg(double value);
  TLogArg(std::string_view value) : text_(value) {}
  TLogArg(const char* value) : text_(value) {}
  TLogArg(const std::string& value) : text_(value) {}
  const std::string& Text() const { return text_; }

 private:
  std::string text_;
};

using TLogArgs = std::initializer_list<TLogArg>;

// Fills "%1", "%2", ... (case-insensitive, every occurrence) with the arguments.
std::string FormatLogMessage(std::string_view message, TLogArgs args);

// Lines written by any log object of the process (the summaries of lines
// left out included), and lines the repeat limit left out, since the start.
// Any thread reads them.
struct TLogLineCounts {
  uint64_t Written = 0;
  uint64_t LeftOut = 0;
};
TLogLineCounts LogLineCounts();

class TLogObject {
 public:
  TLogObject();
  TLogObject(TLogObject&&) noexcept;
  TLogObject& operator=(TLogObject&&) noexcept;
  virtual ~TLogObject();

  // Bit n set = type / depth n is let through.
  uint8_t MessageTypes = 0;
  uint8_t MessageDepths = 0;

  // Reads "MessageTypes" and "MessageDepths" from `section`; when
  // "MessageTypes" is empty or missing, first writes both keys with their
  // defaults ("LMTALL", "LMDALL") into the INI file (in memory).
  void LoadFilter(TIniFile& ini, std::string_view section);
  bool Passes(TLogMessageType type, TLogMessageDepth depth) const;

  // From now on, lines that repeat (same category and text, numbers aside)
  // are limited as TLogRateLimiter says, timed by `clock`. Set before the
  // object is shared; the process log does it at creation.
  void LimitRepeats(const TClock& clock);
  // Writes the summaries of lines left out that are still pending; the
  // process log does it before the object goes.
  void FlushRepeats();

  virtual void WriteLine(std::string_view message, std::string_view category, TLogMessageType type,
                         TLogMessageDepth depth) = 0;
  virtual void Close() {}
  virtual void Open() = 0;
  // Starts writing to the file again under its name, after a log rotation
  // renamed it away; a variant without a file does nothing.
  virtual void Reopen() {}
  virtual void Log(TLogMessageType type, TLogMessageDepth depth, std::string_view category,
                   std::string_view message);
  virtual void LogFmt(TLogMessageType type, TLogMessageDepth depth, std::string_view category,
                      std::string_view message, TLogArgs args);
  virtual void LogMemory(TLogMessageType type, TLogMessageDepth depth,
                         std::string_view category) = 0;
  virtual void LogEnter(TLogMessageType type, TLogMessageDepth depth, std::string_view category,
                        std::string_view procedure);
  virtual void LogEnterFmt(TLogMessageType type, TLogMessageDepth depth, std::string_view category,
                           std::string_view procedure, TLogArgs args);
  virtual void LogLeave(TLogMessageType type, TLogMessageDepth depth, std::string_view category,
                        std::string_view procedure);
  virtual void LogLeaveFmt(TLogMessageType type, TLogMessageDepth depth, std::string_view category,
                           std::string_view procedure, TLogArgs args);

 protected:
  // Categories are cut to this many characters.
  static constexpr size_t kMaxCategory = 99;

 private:
  // WriteLine behind the repeat limit, with any summaries that became due.
  void Emit(TLogMessageType type, TLogMessageDepth depth, std::string_view category,
            std::string_view message);

  std::unique_ptr<TLogRateLimiter> limiter_;  // set before sharing, or never
};

}  // namespace halvane
