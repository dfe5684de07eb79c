#include "logging/log.h"

#include "common/clock.h"
#include "common/ini_file.h"
#include "common/mutex.h"
#include "common/text.h"
#include "logging/log_code_site.h"
#include "logging/log_file.h"

namespace halvane {

namespace {

// Guards g_log: callers log under a shared lock; create and release take it
// exclusively, so a release never frees the object under a running call.
TSharedMutex g_log_mutex;
std::unique_ptr<TLogObject> g_log GUARDED_BY(g_log_mutex);

}  // namespace

bool CreateLogObject(const std::string& ini_path, std::string_view section,
                     const std::string& log_path) {
  TWriterLock lock(g_log_mutex);
  if (g_log) return false;
  auto ini = TIniFile::Open(ini_path);
  if (!ini) ini = std::make_unique<TIniFile>(ini_path);
  std::string host = Trim(ini->ReadString(section, "tcphost", ""));
  std::unique_ptr<TLogObject> log;
  if (!host.empty()) {
    log = std::make_unique<TLogCodeSite>(host);
  } else {
    log = std::make_unique<TLogFile>(log_path);
  }
  bool had_filter = !Trim(ini->ReadString("debug", "MessageTypes", "")).empty();
  log->LoadFilter(*ini, "debug");
  if (!had_filter) ini->Flush();
  // Hostile traffic can cause a line per datagram: repeats are limited.
  log->LimitRepeats(SystemClock());
  log->Open();
  g_log = std::move(log);
  return true;
}

void InstallLogObject(std::unique_ptr<TLogObject> log) {
  TWriterLock lock(g_log_mutex);
  g_log = std::move(log);
}

void ReleaseLogObject() {
  std::unique_ptr<TLogObject> log;
  {
    TWriterLock lock(g_log_mutex);
    log = std::move(g_log);
  }
  // Destroyed outside the lock; nobody can reach it any more. What the
  // repeat limit left out is told before the log closes.
  if (log) log->FlushRepeats();
}

bool LogObjectExists() {
  TReaderLock lock(g_log_mutex);
  return g_log != nullptr;
}

void ReopenLogObject() {
  TReaderLock lock(g_log_mutex);
  if (g_log) g_log->Reopen();
}

void Log(TLogMessageType type, TLogMessageDepth depth, std::string_view category,
         std::string_view message) {
  TReaderLock lock(g_log_mutex);
  if (g_log) g_log->Log(type, depth, category, message);
}

void LogFmt(TLogMessageType type, TLogMessageDepth depth, std::string_view category,
            std::string_view message, TLogArgs args) {
  TReaderLock lock(g_log_mutex);
  if (g_log) g_log->LogFmt(type, depth, category, message, args);
}

void LogCause(TLogMessageType type, TLogMessageDepth depth, std::string_view category,
              std::string_view line, std::string_view cause) {
  TReaderLock lock(g_log_mutex);
  if (!g_log) return;
  g_log->Log(type, depth, category, line);
  g_log->Log(type, depth, category, std::string("cause: ").append(cause));
}

}  // namespace halvane
