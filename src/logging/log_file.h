#pragma once
// TLogFile: writes log lines to a text file, appended to across runs.
//
// Line: "dd-mm-yy hh:nn:ss,TYPE,Depth,Category,<tab>message". Each line goes to
// the file in one write, under a mutex, so lines stay whole when many threads
// log at once. A file that cannot be opened costs nothing: every later message
// tries to open it again. Thread-safe.

#include <mutex>
#include <string>

#include "logging/log_object.h"

namespace halvane {

class TLogFile : public TLogObject {
 public:
  explicit TLogFile(std::string file_name);
  ~TLogFile() override;

  void WriteLine(std::string_view message, std::string_view category, TLogMessageType type,
                 TLogMessageDepth depth) override;
  void Close() override;
  void Open() override;
  void LogMemory(TLogMessageType type, TLogMessageDepth depth,
                 std::string_view category) override;
  // Opens the file for appending, creating it when missing; true on success.
  virtual bool OpenFile();

  const std::string& FileName() const { return file_name_; }
  bool IsOpen() const;

 private:
  bool OpenFileLocked();
  void WriteRaw(const std::string& text);

  const std::string file_name_;
  mutable std::mutex mutex_;  // guards fd_
  int fd_ = -1;               // open file, -1 while not open
  bool closed_ = false;       // Close() ran and no Open() since; guarded by mutex_
};

}  // namespace halvane
