#pragma once
// TFileReplacement: writes a file by replacing it whole.
//
// The new content goes to a temporary file in the target's folder, which is
// flushed to disk and then renamed over the target: a reader sees the old
// file or the new one, never a part of either, and a failure leaves the old
// file as it was. The temporary file takes the mode of the file it replaces
// and, where the process may change it, its owner and group (a file that
// holds passwords keeps the 0600 its operator gave it); a new file gets the
// mode given, less the umask.
//
// Each step that fails leaves Error() saying which step, which file (the
// temporary file and its folder where they matter) and the system's reason.
// The temporary file is removed unless the replacement was committed.
//
// Not thread-safe: one owner.

#include <sys/types.h>

#include <string>

namespace halvane {

class TFileReplacement {
 public:
  TFileReplacement(std::string path, std::string temp_path, mode_t new_file_mode);
  ~TFileReplacement();
  TFileReplacement(const TFileReplacement&) = delete;
  TFileReplacement& operator=(const TFileReplacement&) = delete;

  // Creates the temporary file with the target's mode and owner.
  bool Open();
  // The temporary file's descriptor while open, else -1.
  int Descriptor() const { return fd_; }
  // The caller's write to Descriptor() failed: `error` is its errno, 0 for a
  // write that stopped short without one. Commit() then fails.
  void WriteFailed(int error);
  // Flushes and closes the temporary file and renames it over the target.
  bool Commit();

  const std::string& Error() const { return error_; }
  // The system's error number of the first failed step (0: none, or a write
  // that stopped short without one).
  int ErrorNumber() const { return error_number_; }

 private:
  bool Fail(const std::string& what, int error);

  const std::string path_;
  const std::string temp_path_;
  const mode_t new_file_mode_;
  int fd_ = -1;
  bool failed_ = false;
  bool committed_ = false;
  std::string error_;
  int error_number_ = 0;
};

// The folder part of a path ("." when it has none).
std::string FolderOf(const std::string& path);

}  // namespace halvane
