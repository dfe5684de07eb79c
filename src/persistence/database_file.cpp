/*
 * Writes database images to their file. ReplaceFileWith streams the image through a write function
 * supplied by the caller into a TFileReplacement in chunks, then commits it. TDatabaseFile::Write
 * holds its mutex across that step and records the generation written, skipping any image that is
 * not newer.
 */
#include "persistence/database_file.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/file_replacement.h"

namespace halvane {

namespace {
constexpr size_t kWriteChunk = 64 * 1024;
}  // namespace

ssize_t SystemWrite(int fd, const uint8_t* data, size_t size) {
  return ::write(fd, data, size);
}

bool ReplaceFileWith(const std::string& path, std::span<const uint8_t> image,
                     const TFBWriteFunction& write, std::string& cause) {
  // Accounts hold passwords: a new file is private; a replaced one keeps its
  // mode and owner.
  TFileReplacement file(path, path + ".tmp", 0600);
  if (!file.Open()) {
    cause = file.Error();
    return false;
  }
  size_t done = 0;
  while (done < image.size()) {
    // Example: a 150 KiB image goes out as 64, 64 and 22 KiB. A short write simply advances done,
    // and the loop continues.
    size_t chunk = std::min(kWriteChunk, image.size() - done);
    ssize_t n = write(file.Descriptor(), image.data() + done, chunk);
    // A write interrupted by a signal is retried with the same chunk.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A zero return passes 0 because errno is not set then. The failure is recorded on the
      // replacement, and Commit then reports the outcome.
      file.WriteFailed(n < 0 ? errno : 0);
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (!file.Commit()) {
    cause = file.Error();
    return false;
  }
  return true;
}

bool TDatabaseFile::Write(const std::string& path, uint64_t generation,
                          std::span<const uint8_t> image, const TFBWriteFunction& write,
                          std::string& cause) {
  TMutexLock guard(mutex_);
  // An equal generation counts as written already. The check and the write happen under one lock,
  // so two threads cannot both pass it.
  if (generation <= generation_) return true;  // a newer state is on disk already
  if (!ReplaceFileWith(path, image, write, cause)) return false;
  // generation_ advances only after a successful replace, so after a failure the same generation
  // can be written again.
  generation_ = generation;
  return true;
}

uint64_t TDatabaseFile::Generation() const {
  TMutexLock guard(mutex_);
  return generation_;
}

}  // namespace halvane
