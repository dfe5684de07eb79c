#include "common/file_replacement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace halvane {

namespace {

std::string Quoted(const std::string& text) {
  return "\"" + text + "\"";
}

}  // namespace

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

TFileReplacement::TFileReplacement(std::string path, std::string temp_path, mode_t new_file_mode)
    : path_(std::move(path)), temp_path_(std::move(temp_path)), new_file_mode_(new_file_mode) {}

TFileReplacement::~TFileReplacement() {
  if (fd_ < 0) return;  // never opened, or Commit() cleaned up already
  ::close(fd_);
  ::unlink(temp_path_.c_str());
}

bool TFileReplacement::Fail(const std::string& what, int error) {
  failed_ = true;
  if (error_.empty()) {
    error_number_ = error;
    error_ = what + ": " + (error != 0 ? std::strerror(error) : "nothing more was written");
  }
  return false;
}

bool TFileReplacement::Open() {
  struct stat old_file;
  const bool replaces = ::stat(path_.c_str(), &old_file) == 0;
  const mode_t mode = replaces ? (old_file.st_mode & 07777) : new_file_mode_;
  ::unlink(temp_path_.c_str());  // a leftover of a crashed save would keep its own mode
  fd_ = ::open(temp_path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd_ < 0) {
    return Fail("cannot create the temporary file " + Quoted(temp_path_) + " in the folder " +
                    Quoted(FolderOf(temp_path_)),
                errno);
  }
  if (!replaces) return true;
  // The owner first: changing it may clear mode bits that fchmod then sets.
  // Only a privileged process may give a file away; otherwise the new file
  // keeps the process's owner, which is who wrote it.
  struct stat created;
  if (::fstat(fd_, &created) == 0 &&
      (created.st_uid != old_file.st_uid || created.st_gid != old_file.st_gid)) {
    (void)::fchown(fd_, old_file.st_uid, old_file.st_gid);
  }
  if (::fchmod(fd_, mode) != 0) {
    return Fail("cannot set the mode of the temporary file " + Quoted(temp_path_), errno);
  }
  return true;
}

void TFileReplacement::WriteFailed(int error) {
  Fail("cannot write the temporary file " + Quoted(temp_path_), error);
}

bool TFileReplacement::Commit() {
  if (fd_ < 0 || failed_) return false;
  if (::fsync(fd_) != 0) {
    return Fail("cannot flush the temporary file " + Quoted(temp_path_) + " to disk", errno);
  }
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) {
    ::unlink(temp_path_.c_str());
    return Fail("cannot close the temporary file " + Quoted(temp_path_), errno);
  }
  if (::rename(temp_path_.c_str(), path_.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp_path_.c_str());
    return Fail("cannot rename the temporary file " + Quoted(temp_path_) + " to " + Quoted(path_),
                error);
  }
  committed_ = true;
  // Make the rename itself durable; the data is safe either way.
  int dir = ::open(FolderOf(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

}  // namespace halvane
