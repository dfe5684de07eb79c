#pragma once
// TLogObject: the process-wide log with message types, depths, categories and
// a filter read from the INI file.
//
// Log lines are whole even when many threads log at once: each variant
// serialises its own writes. The filter is set before the object is shared and
// only read afterwards.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>

namespace halvane {

class TIniFile;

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

const char* LogTypeName(TLogMessageType type);    // "DEBUG", "WARNING", ...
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

class TLogObject {
 public:
  virtual ~TLogObject() = default;

  // Bit n set = type / depth n is let through.
  uint8_t MessageTypes = 0;
  uint8_t MessageDepths = 0;

  // Reads "MessageTypes" and "MessageDepths" from `section`; when
  // "MessageTypes" is empty or missing, first writes both keys with their
  // defaults ("LMTALL", "LMDALL") into the INI file (in memory).
  void LoadFilter(TIniFile& ini, std::string_view section);
  bool Passes(TLogMessageType type, TLogMessageDepth depth) const;

  virtual void WriteLine(std::string_view message, std::string_view category,
                         TLogMessageType type, TLogMessageDepth depth) = 0;
  virtual void Close() {}
  virtual void Open() = 0;
  virtual void Log(TLogMessageType type, TLogMessageDepth depth, std::string_view category,
                   std::string_view message);
  virtual void LogFmt(TLogMessageType type, TLogMessageDepth depth, std::string_view category,
                      std::string_view message, TLogArgs args);
  virtual void LogMemory(TLogMessageType type, TLogMessageDepth depth,
                         std::string_view category) = 0;
  virtual void LogEnter(TLogMessageType type, TLogMessageDepth depth, std::string_view category,
                        std::string_view procedure);
  virtual void LogEnterFmt(TLogMessageType type, TLogMessageDepth depth,
                           std::string_view category, std::string_view procedure, TLogArgs args);
  virtual void LogLeave(TLogMessageType type, TLogMessageDepth depth, std::string_view category,
                        std::string_view procedure);
  virtual void LogLeaveFmt(TLogMessageType type, TLogMessageDepth depth,
                           std::string_view category, std::string_view procedure, TLogArgs args);

 protected:
  // Categories are cut to this many characters.
  static constexpr size_t kMaxCategory = 99;
};

}  // namespace halvane
