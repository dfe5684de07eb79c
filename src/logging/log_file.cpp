#include "logging/log_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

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

TLogFile::TLogFile(std::string file_name) : file_name_(std::move(file_name)) {}

TLogFile::~TLogFile() {
  bool closed;
  {
    std::lock_guard lock(mutex_);
    closed = closed_;
  }
  if (!closed) Close();
}

bool TLogFile::IsOpen() const {
  std::lock_guard lock(mutex_);
  return fd_ >= 0;
}

bool TLogFile::OpenFile() {
  std::lock_guard lock(mutex_);
  return OpenFileLocked();
}

bool TLogFile::OpenFileLocked() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  // Append to an existing file (its mode stays as the operator set it);
  // create it empty when it is missing, for the owner only: the log holds
  // the first administrator password.
  int fd = ::open(file_name_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) fd = ::open(file_name_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  fd_ = fd;
  return true;
}

void TLogFile::WriteRaw(const std::string& text) {
  std::lock_guard lock(mutex_);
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
  std::string line = FormatNow("%d-%m-%y %H:%M:%S");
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
    std::lock_guard lock(mutex_);
    closed_ = false;
  }
  WriteRaw(Rule() + "\n-------------- log started at " + FormatNow("%d-%m-%y %H:%M") +
           " -------------\n" + Rule() + "\n");
}

void TLogFile::Close() {
  {
    std::lock_guard lock(mutex_);
    if (fd_ < 0 && !OpenFileLocked()) return;
  }
  WriteRaw(Rule() + "\n--------------- log ended at " + FormatNow("%d-%m-%y %H:%M") +
           " --------------\n" + Rule() + "\n");
  std::lock_guard lock(mutex_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  closed_ = true;
}

void TLogFile::LogMemory(TLogMessageType type, TLogMessageDepth depth, std::string_view category) {
  Log(type, depth, category, " !!! LogMemory not supported yet !!!");
}

}  // namespace halvane
