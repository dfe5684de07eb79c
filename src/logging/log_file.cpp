#include "logging/log_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <utility>

namespace halvane {

namespace {

// A function, not a static string: the process-wide log may be destroyed at
// exit after the statics of this file.
std::string Rule() {
  return std::string(63, '-');
}

std::string FormatNow(const char* format) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, format, &local);
  return buffer;
}

}  // namespace

// The three lines of an opening or closing banner; on standard error each
// is an informational line.
std::string TLogFile::Banner(const std::string& middle) const {
  const std::string prefix = to_stderr_ ? PriorityPrefix(lmtAll) : "";
  return prefix + Rule() + "\n" + prefix + middle + "\n" + prefix + Rule() + "\n";
}

TLogFile::TLogFile(std::string file_name)
    : file_name_(std::move(file_name)), to_stderr_(file_name_ == kStandardError) {}

const char* TLogFile::PriorityPrefix(TLogMessageType type) {
  switch (type) {
    case lmtError:
      return "<3>";
    case lmtWarning:
      return "<4>";
    case lmtDebug:
      return "<7>";
    case lmtAll:
      break;
  }
  return "<6>";
}

TLogFile::~TLogFile() {
  bool closed;
  {
    TMutexLock lock(mutex_);
    closed = closed_;
  }
  if (!closed) Close();
}

bool TLogFile::IsOpen() const {
  TMutexLock lock(mutex_);
  return fd_ >= 0;
}

bool TLogFile::OpenFile() {
  TMutexLock lock(mutex_);
  return OpenFileLocked();
}

int TLogFile::OpenDescriptor() const {
  // A descriptor of its own, so that closing it never closes standard error.
  if (to_stderr_) return ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  // Append to an existing file (its mode stays as the operator set it);
  // create it empty when it is missing, for the owner only: the log holds
  // the first administrator password.
  int fd = ::open(file_name_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) fd = ::open(file_name_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  return fd;
}

bool TLogFile::OpenFileLocked() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = OpenDescriptor();
  return fd_ >= 0;
}

void TLogFile::Reopen() {
  if (to_stderr_) return;
  // Opened before the lock: a slow disk delays no writer. The swap under the
  // lock puts each line wholly into the old file or the new one. When the
  // new one cannot be opened, the old descriptor stays in use: the lines go
  // on into the renamed file rather than nowhere.
  const int fresh = OpenDescriptor();
  if (fresh < 0) return;
  int unused = fresh;
  {
    TMutexLock lock(mutex_);
    // A closed log stays closed.
    if (!closed_) std::swap(unused, fd_);
  }
  if (unused >= 0) ::close(unused);
}

void TLogFile::WriteRaw(const std::string& text) {
  TMutexLock lock(mutex_);
  if (fd_ < 0 && !OpenFileLocked()) return;
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a full disk loses the line; the next one tries again
    done += static_cast<size_t>(n);
  }
}

void TLogFile::WriteLine(std::string_view message, std::string_view category, TLogMessageType type,
                         TLogMessageDepth depth) {
  std::string line = to_stderr_ ? PriorityPrefix(type) : "";
  line += FormatNow("%d-%m-%y %H:%M:%S");
  line += ',';
  line += LogTypeName(type);
  line += ',';
  line += LogDepthName(depth);
  line += ',';
  line.append(category.substr(0, kMaxCategory));
  line += ",\t";
  line.append(message);
  line += '\n';
  WriteRaw(line);
}

void TLogFile::Open() {
  {
    TMutexLock lock(mutex_);
    closed_ = false;
  }
  WriteRaw(
      Banner("-------------- log started at " + FormatNow("%d-%m-%y %H:%M") + " -------------"));
}

void TLogFile::Close() {
  {
    TMutexLock lock(mutex_);
    if (fd_ < 0 && !OpenFileLocked()) return;
  }
  WriteRaw(
      Banner("--------------- log ended at " + FormatNow("%d-%m-%y %H:%M") + " --------------"));
  TMutexLock lock(mutex_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  closed_ = true;
}

void TLogFile::LogMemory(TLogMessageType type, TLogMessageDepth depth, std::string_view category) {
  Log(type, depth, category, " !!! LogMemory not supported yet !!!");
}

}  // namespace halvane
