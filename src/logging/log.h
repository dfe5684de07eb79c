#pragma once
// The process-wide log object and the calls every subsystem logs through.
//
// Log() and LogFmt() do nothing while no log object exists (before start-up,
// after shutdown). Creating and releasing the object is safe while other
// threads log: release waits for calls in progress.

#include <memory>
#include <string>
#include <string_view>

#include "logging/log_object.h"

namespace halvane {

// Creates the log object unless one exists: a debug-viewer link when the key
// "tcphost" of `section` is not empty, else a log file at `log_path` ("-":
// standard error, see TLogFile); loads the
// filter (writing its default keys into the INI file when missing) and opens
// it. Answers whether a new object was created.
bool CreateLogObject(const std::string& ini_path, std::string_view section,
                     const std::string& log_path);
// Installs `log` as the process-wide object (tests). Replaces any existing one.
void InstallLogObject(std::unique_ptr<TLogObject> log);
// Destroys the log object (it writes its closing banner) and clears the reference.
void ReleaseLogObject();
bool LogObjectExists();
// Has the log object reopen its file (SIGHUP after a log rotation).
void ReopenLogObject();

void Log(TLogMessageType type, TLogMessageDepth depth, std::string_view category,
         std::string_view message);
void LogFmt(TLogMessageType type, TLogMessageDepth depth, std::string_view category,
            std::string_view message, TLogArgs args);
// Logs `line` unchanged and, right after it, "cause: " and `cause` (an
// exception's what()): a line whose text the system keeps stays exact, and the
// reason behind it is not lost.
void LogCause(TLogMessageType type, TLogMessageDepth depth, std::string_view category,
              std::string_view line, std::string_view cause);

}  // namespace halvane
