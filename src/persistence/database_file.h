#pragma once
// TDatabaseFile: the database file as its writers see it. Every write
// replaces the file whole: the image goes to "<path>.tmp" in the same folder,
// which is flushed to disk and renamed over the file, and the folder is
// flushed; a failed write leaves the previous file as it was.
//
// Writes are ordered by the generation number of the image they carry (the
// database numbers its images in the order of the tree states they show): a
// write whose image is not newer than the one the file holds already is
// skipped, so an older image never replaces a newer one, whichever thread
// reaches the file first.
//
// Thread-safe: one mutex of its own, held across each write. It is the last
// lock taken: nothing else is locked while it is held.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "common/mutex.h"
#include "common/thread_annotations.h"

namespace halvane {

// How the image is written to the temporary file; the default is ::write.
// Same contract as ::write: bytes written, or -1 with errno set.
using TFBWriteFunction = std::function<ssize_t(int fd, const uint8_t* data, size_t size)>;

// ::write.
ssize_t SystemWrite(int fd, const uint8_t* data, size_t size);

// Replaces the file at `path` by `image`; false with `cause` (the step, the
// file and the system's reason) on failure.
bool ReplaceFileWith(const std::string& path, std::span<const uint8_t> image,
                     const TFBWriteFunction& write, std::string& cause);

class TDatabaseFile {
 public:
  // Writes `image` of `generation` to `path` unless the file already holds
  // that generation or a later one (then true, nothing written).
  bool Write(const std::string& path, uint64_t generation, std::span<const uint8_t> image,
             const TFBWriteFunction& write, std::string& cause) EXCLUDES(mutex_);
  // The generation of the newest image written.
  uint64_t Generation() const EXCLUDES(mutex_);

 private:
  mutable TMutex mutex_;
  uint64_t generation_ GUARDED_BY(mutex_) = 0;
};

}  // namespace halvane
