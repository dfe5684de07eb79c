#pragma once
// TLogFile: writes log lines to a text file, appended to across runs, or to
// standard error.
//
// Line: "dd-mm-yy hh:nn:ss,TYPE,Depth,Category,<tab>message". Each line goes to
// the file in one write, under mutex_, so lines stay whole when many threads
// log at once, and a Reopen() (the file was renamed by a log rotation) puts
// every line wholly into the old file or the new one. A file that cannot be
// opened costs nothing: every later message tries to open it again.
//
// The file name "-" means standard error, each line led by the kernel-style
// priority of its type ("<3>" error, "<4>" warning, "<6>" the informational
// lmtAll, "<7>" debug), so that a journal that reads standard error keeps
// each line's level. Thread-safe.

#include <string>

#include "common/mutex.h"
#include "common/thread_annotations.h"
#include "logging/log_object.h"

namespace halvane {

class TLogFile : public TLogObject {
 public:
  // The file name that stands for standard error.
  static constexpr const char* kStandardError = "-";

  explicit TLogFile(std::string file_name);
  ~TLogFile() override;

  void WriteLine(std::string_view message, std::string_view category, TLogMessageType type,
                 TLogMessageDepth depth) override;
  void Close() override;
  void Open() override;
  void Reopen() override EXCLUDES(mutex_);
  void LogMemory(TLogMessageType type, TLogMessageDepth depth, std::string_view category) override;
  // Opens the file for appending, creating it when missing; true on success.
  virtual bool OpenFile() EXCLUDES(mutex_);

  const std::string& FileName() const { return file_name_; }
  bool IsOpen() const EXCLUDES(mutex_);
  bool ToStandardError() const { return to_stderr_; }

  // "<3>" and so on: the priority prefix of a line of `type` on standard error.
  static const char* PriorityPrefix(TLogMessageType type);

 private:
  // A new descriptor for the file (or standard error), -1 when it cannot be
  // opened.
  int OpenDescriptor() const;
  bool OpenFileLocked() REQUIRES(mutex_);
  std::string Banner(const std::string& middle) const;
  void WriteRaw(const std::string& text) EXCLUDES(mutex_);

  const std::string file_name_;
  const bool to_stderr_;
  mutable TMutex mutex_;
  int fd_ GUARDED_BY(mutex_) = -1;          // open file, -1 while not open
  bool closed_ GUARDED_BY(mutex_) = false;  // Close() ran and no Open() since
};

}  // namespace halvane
