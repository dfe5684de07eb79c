#pragma once
// TFreeBase: a tree of named entries (nodes and typed values) held in memory
// and stored whole in one file (see free_base_file.h for the format).
//
// Activation reads the file completely; Save() rewrites it completely. Path
// operations take backslash paths relative to the root ("Servers\\key\\Users");
// leading and repeated backslashes are ignored, names compare without regard
// to ASCII case, every component but the last names a node, and an empty path
// or one ending with a backslash names nothing. Paths of more than kFBMaxDepth
// components name nothing either, so that every tree in memory can be saved
// and loaded again. Path operations change memory only, never fail loudly and
// never touch LastError().
//
// Saving is atomic: the image goes to "<FileName>.tmp" in the same folder,
// which is flushed to disk and then renamed over the file. A failed save
// leaves the previous file as it was. No descriptor is held while active;
// the file is opened only to be read at activation and replaced at a save.
//
// Thread safety: the database is its own lock (a capability for clang's
// -Wthread-safety), re-entrant for the thread that holds it. Every path
// operation, Save() and activation take it themselves, also when the caller
// holds it already: callers that need several operations to form one change
// or one consistent read (a walk, an account, a whole channel save) hold it
// with Lock()/Unlock() or a TFreeBaseLock across them and go on using the
// ordinary operations inside, at any depth of calls. The operations that
// answer an entry pointer (FindEntry, GetEntry, CreateNode, Root,
// DeleteEntry) REQUIRE it: an entry pointer is valid only while the lock is
// held and the database stays active. It comes after a server's channel lock
// (channels are saved under it) and before the packet buffers'. OnError is
// called with the lock held.

#include <sys/types.h>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "common/thread_annotations.h"
#include "persistence/fb_entry.h"
#include "persistence/free_base_file.h"

namespace halvane {

enum class TFBOpenFlag { ReadWrite, CreateNotExists, ReadOnly };

// LastError() codes.
inline constexpr int kFBOk = 0;
inline constexpr int kFBAlreadyInState = 1;  // Active set to the value it had
inline constexpr int kFBNoFileName = 2;
inline constexpr int kFBCreateFailed = 3;  // CreateNotExists could not create the file
inline constexpr int kFBSaveFailed = 4;    // write error, short write or ReadOnly
inline constexpr int kFBCorruptFile = 5;
inline constexpr int kFBNotActive = 6;  // Save() while inactive

class TFreeBase;
// Called whenever activation, deactivation or Save() ends with a LastError()
// that is not 0; `error_code` is the LastError field itself.
using TFBErrorEvent = std::function<void(TFreeBase& sender, int& error_code)>;
// How Save() writes to the temporary file; the default is ::write. Same
// contract as ::write: bytes written, or -1 with errno set.
using TFBWriteFunction = std::function<ssize_t(int fd, const uint8_t* data, size_t size)>;

class CAPABILITY("database") TFreeBase {
 public:
  TFreeBase();
  // Deactivates (and so saves) when still active.
  ~TFreeBase();
  TFreeBase(const TFreeBase&) = delete;
  TFreeBase& operator=(const TFreeBase&) = delete;

  // Ignored while active.
  void SetFileName(std::string file_name);
  std::string FileName() const;
  void SetOpenFlag(TFBOpenFlag flag);
  TFBOpenFlag OpenFlag() const;

  // true: LastError 0, or 2 (no file name), 3 (CreateNotExists could not
  // create the file), 5 (not a valid database). A missing file gives a new,
  // empty database in memory (root name "unbenannt"); with CreateNotExists the
  // file is also created at once, holding that empty database.
  // false: saves (LastError 0 or 4), then frees the tree.
  // The value it already has: LastError 1 and nothing else.
  void SetActive(bool active);
  bool Active() const;
  int LastError() const;
  // Why the last activation or save failed, in words for the log: the file
  // (the temporary file and its folder for a failed write) and the system's
  // reason. Empty after a success.
  std::string FailureCause() const;
  // Size of the file after the last load or save; 0 while inactive or before
  // the first save of a new database.
  int64_t CurrentFileSize() const;

  TFBErrorEvent OnError;  // set before the database is shared

  // Only while active; the name is saved cut to kFBMaxRootName characters.
  void SetRootName(std::string_view name);
  std::string RootName() const;
  // Creation and last-save times of the current database (zeros while inactive).
  TFBHeader Header() const;

  // LastError 0, 4 (write failure or ReadOnly) or 6 (inactive).
  void Save();

  // Root type gives the root itself; otherwise the entry that `path` names
  // with that type, or null. Nothing is created.
  TFBEntry* FindEntry(std::string_view path, TFBEntryType type) REQUIRES(this);
  // As FindEntry(); with `create`, missing nodes on the way and the final entry
  // (zero or empty) are appended.
  TFBEntry* GetEntry(std::string_view path, TFBEntryType type, bool create) REQUIRES(this);
  // The node at `path`, created with every missing node on the way.
  TFBNode* CreateNode(std::string_view path) REQUIRES(this);
  TFBRoot* Root() REQUIRES(this);

  // Find or create the entry of that type and set it; false only when
  // inactive or the path names nothing.
  bool WriteInteger(std::string_view path, int32_t value);
  bool WriteString(std::string_view path, std::string_view value);
  bool WriteFloat(std::string_view path, double value);
  // The value of the entry of that type, or `default_value`.
  int32_t ReadInteger(std::string_view path, int32_t default_value);
  std::string ReadString(std::string_view path, std::string_view default_value);
  double ReadFloat(std::string_view path, double default_value);

  // Unlinks and frees an entry of this database with its subtree. The root and
  // entries of other trees are left alone.
  void DeleteEntry(TFBEntry* entry) REQUIRES(this);

  // Re-entrant: a thread that holds the lock may take it again.
  void Lock() const ACQUIRE() { mutex_.lock(); }
  void Unlock() const RELEASE() { mutex_.unlock(); }

  // Replaces ::write for the saves (tests simulate a failing disk with it).
  void SetWriteFunction(TFBWriteFunction write);

 private:
  void Activate() REQUIRES(this);
  void Deactivate() REQUIRES(this);
  void FreeTree() REQUIRES(this);
  void Fail(int code) REQUIRES(this);
  bool Load() REQUIRES(this);
  void NewDatabase() REQUIRES(this);
  bool WriteFile(const std::string& path, std::span<const uint8_t> image) REQUIRES(this);

  // The lock that this object stands for. Re-entrant by contract: callers
  // that hold it use the ordinary operations, which take it again.
  mutable std::recursive_mutex mutex_;
  std::string file_name_ GUARDED_BY(this);
  TFBOpenFlag open_flag_ GUARDED_BY(this) = TFBOpenFlag::ReadWrite;
  int last_error_ GUARDED_BY(this) = kFBOk;
  std::string failure_cause_ GUARDED_BY(this);
  int64_t current_file_size_ GUARDED_BY(this) = 0;
  TFBHeader header_ GUARDED_BY(this);
  std::unique_ptr<TFBRoot> root_ GUARDED_BY(this);  // non-null exactly while active
  TFBWriteFunction write_ GUARDED_BY(this);
};

// Holds a database's lock for a scope.
class SCOPED_CAPABILITY TFreeBaseLock {
 public:
  explicit TFreeBaseLock(const TFreeBase& db) ACQUIRE(db) : db_(db) { db_.Lock(); }
  ~TFreeBaseLock() RELEASE() { db_.Unlock(); }
  TFreeBaseLock(const TFreeBaseLock&) = delete;
  TFreeBaseLock& operator=(const TFreeBaseLock&) = delete;

 private:
  const TFreeBase& db_;
};

}  // namespace halvane
