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
// Saves in the background: after StartBackgroundSaves(), SaveSoon() only
// marks the tree as changed and wakes a writer thread (TDatabaseWriter). That
// thread serialises the tree under the lock (memory only, no I/O), releases
// the lock and writes the image (write, fsync, rename, folder fsync) holding
// no lock but the file's own, which orders all writes of this database. Each
// image carries a generation number taken under the lock, so images are
// numbered in the order of the tree states they show; a write whose image is
// older than the one the file already holds is skipped, so an older image
// never replaces a newer one (a Save() on another thread may overtake the
// writer). Changes made while the writer writes, or within a short spacing
// after its last image, coalesce into its next image.
// A failed write is logged and retried at the next change or after the retry
// interval; while writes keep failing the database is behind, and the log
// says so once a minute (kBehindReportInterval, on the database's clock)
// with the number of account and channel changes that the file lacks.
// StopBackgroundSaves() (and deactivation) write what is pending before the
// thread ends; SaveBeforeStop() is the last save of a process, which keeps
// trying for a bounded time and then writes a copy elsewhere.
//
// Thread safety: one lock, Mutex(), not re-entrant. Every public operation
// that does not say otherwise takes it itself (EXCLUDES): a caller that holds
// it must not call them. Callers that need several operations to form one
// change or one consistent read (a walk, an account, a whole channel save)
// hold it with a TFreeBaseLock across them and use the operations that
// REQUIRE it: the ...Locked path operations and SaveSoonLocked(), and those
// that answer an entry pointer (FindEntry, GetEntry, CreateNode, Root,
// DeleteEntry), which is valid only while the lock is held and the database
// stays active. It comes after a server's channel lock (channels are saved
// under it) and before the packet buffers'. OnError is called with the lock
// held, so it must not call back into the database.

#include <sys/types.h>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/histogram.h"
#include "common/mutex.h"
#include "common/thread_annotations.h"
#include "persistence/database_file.h"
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

// What a change that asks for a save was about, for the count of changes
// that have not reached the file.
enum class TFBChange : uint8_t { Other, Account, Channel };

// Changes made since the newest image that reached the file.
struct TFBUnsaved {
  uint64_t Accounts = 0;
  uint64_t Channels = 0;
  uint64_t Others = 0;
  bool Any() const { return Accounts + Channels + Others > 0; }
};

// The outcome of SaveBeforeStop().
struct TFBFinalSave {
  bool Saved = false;
  TFBUnsaved Unsaved;        // what the database file lacks when not Saved
  std::string Cause;         // why the last save failed
  std::string CopyPath;      // where the newest state went instead; empty: nowhere
  std::string CopyFailures;  // why each place tried before it (or every place) failed
};

class TFreeBase;
class TDatabaseWriter;

// How a database's saves have gone since it was created, for monitoring.
struct TSaveStats {
  uint64_t Saves = 0;     // images written (or found older than the file's)
  uint64_t Failures = 0;  // images that could not be taken or written
  THistogram Seconds;     // how long each write took, failed ones included
  // Tree states the file is behind memory: images taken but not on disk,
  // plus one for a change no image holds yet. 0 when the file is current.
  uint64_t GenerationsBehind = 0;
};
// Called whenever activation, deactivation or Save() ends with a LastError()
// that is not 0; `error_code` is the LastError field itself.
using TFBErrorEvent = std::function<void(TFreeBase& sender, int& error_code)>;

class TFreeBase {
 public:
  TFreeBase();
  // Stops background saves, then deactivates (and so saves) when still active.
  ~TFreeBase();
  TFreeBase(const TFreeBase&) = delete;
  TFreeBase& operator=(const TFreeBase&) = delete;

  // Ignored while active.
  void SetFileName(std::string file_name) EXCLUDES(mutex_);
  std::string FileName() const EXCLUDES(mutex_);
  void SetOpenFlag(TFBOpenFlag flag) EXCLUDES(mutex_);
  TFBOpenFlag OpenFlag() const EXCLUDES(mutex_);

  // true: LastError 0, or 2 (no file name), 3 (CreateNotExists could not
  // create the file), 5 (not a valid database). A missing file gives a new,
  // empty database in memory (root name "unbenannt"); with CreateNotExists the
  // file is also created at once, holding that empty database.
  // false: stops background saves, saves (LastError 0 or 4), then frees the
  // tree. The value it already has: LastError 1 and nothing else. The caller
  // must not hold the lock when deactivating (the writer thread is joined).
  void SetActive(bool active) EXCLUDES(mutex_);
  bool Active() const EXCLUDES(mutex_);
  int LastError() const EXCLUDES(mutex_);
  // Why the last activation or save failed, in words for the log: the file
  // (the temporary file and its folder for a failed write) and the system's
  // reason. Empty after a success.
  std::string FailureCause() const EXCLUDES(mutex_);
  // Size of the file after the last load or save; 0 while inactive or before
  // the first save of a new database.
  int64_t CurrentFileSize() const EXCLUDES(mutex_);

  TFBErrorEvent OnError;  // set before the database is shared

  // Only while active; the name is saved cut to kFBMaxRootName characters.
  void SetRootName(std::string_view name) EXCLUDES(mutex_);
  std::string RootName() const EXCLUDES(mutex_);
  // Creation and last-save times of the current database (zeros while inactive).
  TFBHeader Header() const EXCLUDES(mutex_);

  // Writes the tree now, on the calling thread; LastError 0, 4 (write
  // failure or ReadOnly) or 6 (inactive). The tree is serialised under the
  // lock and written without it.
  void Save() EXCLUDES(mutex_);
  // The tree has changed and must reach the file within a second: with
  // background saves running this only wakes the writer (it never waits for
  // I/O, whatever locks the caller holds); without them it is Save().
  // `change` only counts it (see Unsaved()).
  void SaveSoon(TFBChange change = TFBChange::Other) EXCLUDES(mutex_);
  // The same for a caller that holds the lock; without background saves the
  // file is written before the lock is given back.
  void SaveSoonLocked(TFBChange change = TFBChange::Other) REQUIRES(mutex_);
  // Starts the writer thread (see above); `retry` is how long it waits
  // before trying a failed write again when no change comes first, and
  // `spacing` the least time between two images (changes within it go out
  // together). Only while active and not ReadOnly; a second call changes
  // nothing.
  void StartBackgroundSaves(std::chrono::milliseconds retry = std::chrono::seconds(1),
                            std::chrono::milliseconds spacing = std::chrono::milliseconds(200))
      EXCLUDES(mutex_);
  // Writes what is pending and ends the writer thread. Not with the lock held.
  void StopBackgroundSaves() EXCLUDES(mutex_);
  // The last save of a process: stops background saves and saves; while
  // that fails it tries again every `retry` until `wait` has passed. Then the
  // newest state is written to the first of `copy_places` that takes it (the
  // file stays as it was). Not with the lock held.
  TFBFinalSave SaveBeforeStop(std::chrono::milliseconds wait, std::chrono::milliseconds retry,
                              const std::vector<std::string>& copy_places) EXCLUDES(mutex_);
  // Writes the tree as it is now to `path` (replaced whole, mode 0600 when
  // new) with the system's write; the database file is not touched.
  bool WriteCopy(const std::string& path, std::string& cause) EXCLUDES(mutex_);
  // The changes (SaveSoon calls) that the file does not hold yet.
  TFBUnsaved Unsaved() const EXCLUDES(mutex_);
  // How often a database whose writes keep failing says so in the log.
  static constexpr std::chrono::minutes kBehindReportInterval{1};
  // The clock of that report, of the save durations (SaveStats), of the
  // header's creation and save dates and of the dates that the stores keep
  // in the tree (accounts); SystemClock() unless set. Set before activation;
  // it must outlive the database. Read with or without the lock.
  void SetClock(const TClock& clock);
  const TClock& Clock() const;
  // For the writer thread: takes an image when a change is pending and
  // writes it without the lock. false when that write failed (a retry is due).
  bool WritePending() EXCLUDES(mutex_);
  // The generation of the last image taken, and of the newest image that
  // reached the file.
  uint64_t ImageGeneration() const EXCLUDES(mutex_);
  uint64_t FileGeneration() const;
  // The counts are read without the lock; the generations under it, for a
  // copy only.
  TSaveStats SaveStats() const EXCLUDES(mutex_);

  // Root type gives the root itself; otherwise the entry that `path` names
  // with that type, or null. Nothing is created.
  TFBEntry* FindEntry(std::string_view path, TFBEntryType type) REQUIRES(mutex_);
  // As FindEntry(); with `create`, missing nodes on the way and the final entry
  // (zero or empty) are appended.
  TFBEntry* GetEntry(std::string_view path, TFBEntryType type, bool create) REQUIRES(mutex_);
  // The node at `path`, created with every missing node on the way.
  TFBNode* CreateNode(std::string_view path) REQUIRES(mutex_);
  TFBRoot* Root() REQUIRES(mutex_);

  // Find or create the entry of that type and set it; false only when
  // inactive or the path names nothing.
  bool WriteInteger(std::string_view path, int32_t value) EXCLUDES(mutex_);
  bool WriteString(std::string_view path, std::string_view value) EXCLUDES(mutex_);
  bool WriteFloat(std::string_view path, double value) EXCLUDES(mutex_);
  // The value of the entry of that type, or `default_value`.
  int32_t ReadInteger(std::string_view path, int32_t default_value) EXCLUDES(mutex_);
  std::string ReadString(std::string_view path, std::string_view default_value) EXCLUDES(mutex_);
  double ReadFloat(std::string_view path, double default_value) EXCLUDES(mutex_);
  // The same for a caller that holds the lock.
  bool WriteIntegerLocked(std::string_view path, int32_t value) REQUIRES(mutex_);
  bool WriteStringLocked(std::string_view path, std::string_view value) REQUIRES(mutex_);
  bool WriteFloatLocked(std::string_view path, double value) REQUIRES(mutex_);
  int32_t ReadIntegerLocked(std::string_view path, int32_t default_value) REQUIRES(mutex_);
  std::string ReadStringLocked(std::string_view path, std::string_view default_value)
      REQUIRES(mutex_);
  double ReadFloatLocked(std::string_view path, double default_value) REQUIRES(mutex_);

  // Unlinks and frees an entry of this database with its subtree. The root and
  // entries of other trees are left alone.
  void DeleteEntry(TFBEntry* entry) REQUIRES(mutex_);

  // The database lock (see above).
  TMutex& Mutex() const RETURN_CAPABILITY(mutex_) { return mutex_; }

  // Replaces ::write for the saves (tests simulate a failing disk with it).
  void SetWriteFunction(TFBWriteFunction write) EXCLUDES(mutex_);

 private:
  void Activate() REQUIRES(mutex_);
  void Deactivate() REQUIRES(mutex_);
  void FreeTree() REQUIRES(mutex_);
  void Fail(int code) REQUIRES(mutex_);
  bool Load() REQUIRES(mutex_);
  void NewDatabase() REQUIRES(mutex_);

  // One serialised state of the tree with what it takes to write it.
  struct TImage {
    uint64_t Generation = 0;
    TFBHeader Header;
    std::vector<uint8_t> Bytes;
    std::string FileName;
    TFBWriteFunction Write;
    TFBUnsaved Changes;  // the change counts this image holds
  };
  // Save() and WritePending(): the latter only when a change is pending.
  // Takes the lock for the image and the outcome, not for the write.
  bool SaveImage(bool only_pending) EXCLUDES(mutex_);
  // Counts a change asked to be saved and wakes the writer; true when there
  // is no writer and the caller is to save at once.
  bool NoteChange(TFBChange change) REQUIRES(mutex_);
  // Save() by a holder of the lock (deactivation, SaveSoonLocked() without
  // a writer): the write, too, is made under the lock.
  bool SaveLocked() REQUIRES(mutex_);
  // The first step of a save: false when no image is to be written, with
  // `ok` the save's outcome (nothing pending is a success, an inactive
  // database or an image that cannot be taken a recorded failure).
  bool TakePendingImage(bool only_pending, TImage& image, bool& ok, std::string& cause)
      REQUIRES(mutex_);
  // The last step: records the outcome of `image`'s write and, when it
  // failed, owes the state to the writer.
  void FinishSave(const TImage& image, bool only_pending, bool ok, const std::string& cause)
      REQUIRES(mutex_);
  // Serialises the tree; false (with `cause`) when it cannot.
  bool TakeImage(TImage& image, std::string& cause) REQUIRES(mutex_);
  // Writes an image unless the file holds a newer one. Needs no lock of
  // this object (the file has its own).
  bool WriteImage(const TImage& image, std::string& cause);
  // WriteImage() with the save counters and times, for every save.
  bool WriteAndCount(const TImage& image, std::string& cause);
  // Records the outcome of an image's write (LastError, size, save time,
  // OnError, the failure log line).
  void RecordOutcome(const TImage& image, bool ok, const std::string& cause) REQUIRES(mutex_);

  // Guards every field marked so and the tree.
  mutable TMutex mutex_;
  std::string file_name_ GUARDED_BY(mutex_);
  TFBOpenFlag open_flag_ GUARDED_BY(mutex_) = TFBOpenFlag::ReadWrite;
  int last_error_ GUARDED_BY(mutex_) = kFBOk;
  std::string failure_cause_ GUARDED_BY(mutex_);
  int64_t current_file_size_ GUARDED_BY(mutex_) = 0;
  TFBHeader header_ GUARDED_BY(mutex_);
  std::unique_ptr<TFBRoot> root_ GUARDED_BY(mutex_);  // non-null exactly while active
  TFBWriteFunction write_ GUARDED_BY(mutex_);
  uint64_t generation_ GUARDED_BY(mutex_) = 0;  // of the last image taken
  uint64_t outcome_generation_ GUARDED_BY(mutex_) =
      0;                                          // of the last image whose outcome was recorded
  bool save_pending_ GUARDED_BY(mutex_) = false;  // a change waits for the writer
  // A change was asked to be saved after the newest image was taken: the
  // tree in memory is a state ahead of every image (save_pending_ is also
  // set when an image failed and is owed, which is no new state).
  bool changed_since_image_ GUARDED_BY(mutex_) = false;
  bool failing_ GUARDED_BY(mutex_) = false;  // the last background write failed (logged once)
  // Changes asked to be saved since activation, and how many of them the
  // newest image on disk holds.
  TFBUnsaved changes_ GUARDED_BY(mutex_);
  TFBUnsaved written_ GUARDED_BY(mutex_);
  std::atomic<const TClock*> clock_{&SystemClock()};
  int64_t behind_since_us_ GUARDED_BY(mutex_) = 0;     // first failure of the current run
  int64_t behind_reported_us_ GUARDED_BY(mutex_) = 0;  // last report of it
  std::unique_ptr<TDatabaseWriter> writer_ GUARDED_BY(mutex_);

  // Counted by whichever thread saves, read without the lock.
  std::atomic<uint64_t> saves_{0};
  std::atomic<uint64_t> save_failures_{0};
  // The newest generation a write reached the file with, kept here so that
  // a reader does not wait on the file's lock through a slow write.
  std::atomic<uint64_t> written_generation_{0};
  TAtomicHistogram save_seconds_{0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1,
                                 0.25,  0.5,    1,     2.5,  5,     10};

  // Orders the writes of the file by generation. Its lock is taken after
  // mutex_ (SaveLocked()) or alone (every other save), never the other way
  // round.
  TDatabaseFile file_;
};

// Holds a database's lock for a scope.
class SCOPED_CAPABILITY TFreeBaseLock {
 public:
  explicit TFreeBaseLock(const TFreeBase& db) ACQUIRE(db.Mutex()) : mutex_(db.Mutex()) {
    mutex_.Lock();
  }
  ~TFreeBaseLock() RELEASE() { mutex_.Unlock(); }
  TFreeBaseLock(const TFreeBaseLock&) = delete;
  TFreeBaseLock& operator=(const TFreeBaseLock&) = delete;

 private:
  TMutex& mutex_;
};

}  // namespace halvane
