/*
 * Keeps a database tree in memory, loads it from its file when activated and writes it back as
 * whole images. A save has three steps: TakeImage serialises the tree under the database lock and
 * numbers the image with a new generation, WriteAndCount writes it through file_ (without the lock
 * in SaveImage, with it in SaveLocked), and RecordOutcome books the result under the lock. Changes
 * are announced through SaveSoon or SaveSoonLocked: with a TDatabaseWriter they mark a save as
 * pending and wake it, without one the calling thread saves at once. The writer is stopped before
 * the lock is taken (in SetActive, the destructor and SaveBeforeStop), because its thread needs
 * that lock to take its last image.
 */
#include "persistence/free_base.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include <algorithm>
#include <chrono>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "logging/log.h"
#include "persistence/database_writer.h"

namespace halvane {

namespace {

constexpr char kDefaultRootName[] = "unbenannt";

// 0, or the errno of the failure (EISDIR for anything but a regular file,
// EIO for a file that ended early).
int ReadWholeFile(const std::string& path, std::vector<uint8_t>& out) {
  // O_CLOEXEC keeps the descriptor out of processes started meanwhile.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  struct stat st;
  int error = 0;
  if (::fstat(fd, &st) != 0) {
    error = errno;
  } else if (!S_ISREG(st.st_mode)) {
    error = EISDIR;
  }
  if (error == 0) {
    // Exactly st_size bytes are read. A file that shrinks underneath ends in EIO, and bytes
    // appended after the fstat are not read.
    out.resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (error == 0 && done < out.size()) {
      ssize_t n = ::read(fd, out.data() + done, out.size() - done);
      // An interrupted read is retried without counting any bytes.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        error = errno;
      } else if (n == 0) {
        // End of file before st_size bytes: the file is shorter than fstat reported.
        error = EIO;
      } else {
        done += static_cast<size_t>(n);
      }
    }
  }
  ::close(fd);
  return error;
}

// Any change kind other than Account or Channel, Other included, counts in Others.
uint64_t& CountOf(TFBUnsaved& counts, TFBChange change) {
  switch (change) {
    case TFBChange::Account:
      return counts.Accounts;
    case TFBChange::Channel:
      return counts.Channels;
    case TFBChange::Other:
      break;
  }
  return counts.Others;
}

int64_t FileSizeOf(const std::string& path) {
  struct stat st;
  // 0 when stat fails, for example when the file does not exist.
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_size;
}

}  // namespace

TFreeBase::TFreeBase() : write_(SystemWrite) {}

// The writer is stopped before the lock is taken, since joining it under the lock would block its
// last image; Deactivate then saves and frees the tree.
TFreeBase::~TFreeBase() {
  StopBackgroundSaves();
  TFreeBaseLock guard(*this);
  try {
    if (root_) Deactivate();
  } catch (...) {
    // An OnError handler that throws must not end the process here.
  }
}

void TFreeBase::SetFileName(std::string file_name) {
  TFreeBaseLock guard(*this);
  // The file name and the open flag can only change while the database is closed; while it is open
  // the call is ignored.
  if (!root_) file_name_ = std::move(file_name);
}

std::string TFreeBase::FileName() const {
  TFreeBaseLock guard(*this);
  return file_name_;
}

void TFreeBase::SetOpenFlag(TFBOpenFlag flag) {
  TFreeBaseLock guard(*this);
  if (!root_) open_flag_ = flag;
}

TFBOpenFlag TFreeBase::OpenFlag() const {
  TFreeBaseLock guard(*this);
  return open_flag_;
}

bool TFreeBase::Active() const {
  TFreeBaseLock guard(*this);
  return root_ != nullptr;
}

int TFreeBase::LastError() const {
  TFreeBaseLock guard(*this);
  return last_error_;
}

std::string TFreeBase::FailureCause() const {
  TFreeBaseLock guard(*this);
  return failure_cause_;
}

int64_t TFreeBase::CurrentFileSize() const {
  TFreeBaseLock guard(*this);
  return current_file_size_;
}

void TFreeBase::SetWriteFunction(TFBWriteFunction write) {
  TFreeBaseLock guard(*this);
  // An empty function brings back SystemWrite.
  write_ = write ? std::move(write) : TFBWriteFunction(SystemWrite);
}

// Every caller shown holds the database lock, so OnError runs under it.
void TFreeBase::Fail(int code) {
  last_error_ = code;
  if (OnError) OnError(*this, last_error_);
}

void TFreeBase::SetActive(bool active) {
  // Stop() joins a thread that takes the database lock, so this happens before the guard. A
  // redundant call fails with kFBAlreadyInState.
  if (!active) StopBackgroundSaves();  // joins the writer: not under the lock
  TFreeBaseLock guard(*this);
  if (active == (root_ != nullptr)) {
    Fail(kFBAlreadyInState);
    return;
  }
  if (active) {
    Activate();
  } else {
    Deactivate();
  }
}

void TFreeBase::Activate() {
  last_error_ = kFBOk;
  failure_cause_.clear();
  // The change counters start again from zero, so Unsaved() counts the changes made since this
  // activation.
  changes_ = written_ = {};
  failing_ = false;
  if (file_name_.empty()) {
    failure_cause_ = "no file name";
    return Fail(kFBNoFileName);
  }

  struct stat st;
  // Any existing path goes to Load; a directory fails there with EISDIR and ends as
  // kFBCorruptFile.
  const bool exists = ::stat(file_name_.c_str(), &st) == 0;
  if (exists) {
    // Load leaves root_ null on failure, so Active() stays false.
    if (!Load()) return Fail(kFBCorruptFile);
    return;
  }
  // With any flag other than CreateNotExists the new database exists only in memory until its
  // first save.
  NewDatabase();
  if (open_flag_ == TFBOpenFlag::CreateNotExists) {
    // The file appears at once, and it is a valid database from the start: a
    // process that dies before its first save must still be able to open it.
    std::vector<uint8_t> image = SerializeFreeBase(header_, *root_);
    if (!ReplaceFileWith(file_name_, image, write_, failure_cause_)) {
      // Reset so that the database stays inactive and holds no tree.
      root_.reset();
      header_ = {};
      return Fail(kFBCreateFailed);
    }
  }
}

bool TFreeBase::Load() {
  std::vector<uint8_t> image;
  if (int error = ReadWholeFile(file_name_, image); error != 0) {
    failure_cause_ = "cannot read \"" + file_name_ + "\": " + std::strerror(error);
    return false;
  }
  try {
    TFBHeader header;
    // The header is parsed into a local and copied only after success, so a throwing parse leaves
    // header_ untouched.
    root_ = ParseFreeBase(image, header);
    header_ = header;
    current_file_size_ = static_cast<int64_t>(image.size());
    return true;
  } catch (const EFreeBase& e) {
    failure_cause_ = "\"" + file_name_ + "\" is no valid database: " + e.what();
    root_.reset();
    current_file_size_ = 0;
    return false;
  }
}

void TFreeBase::NewDatabase() {
  header_ = {};
  // Created and Saved both get the same wall time.
  header_.Created = Clock().WallDateTime();
  header_.Saved = header_.Created;
  root_ = std::make_unique<TFBRoot>(kDefaultRootName);
  current_file_size_ = 0;
}

void TFreeBase::Deactivate() {
  // The tree is freed even when an OnError handler throws out of the save.
  try {
    // A save that returns false, rather than throwing, still frees the tree below; its error stays
    // in LastError().
    SaveLocked();
  } catch (...) {
    FreeTree();
    throw;
  }
  FreeTree();
}

void TFreeBase::FreeTree() {
  root_.reset();
  header_ = {};
  current_file_size_ = 0;
}

void TFreeBase::Save() {
  SaveImage(false);
}

bool TFreeBase::NoteChange(TFBChange change) {
  // Returns true only when the caller must save by itself. A closed database counts nothing. With
  // a writer, Wake takes only the writer's own mutex, so this may run under the database lock.
  if (!root_) return false;
  ++CountOf(changes_, change);
  changed_since_image_ = true;
  if (!writer_) return true;  // no writer thread: at once, on this thread
  save_pending_ = true;
  writer_->Wake();
  return false;
}

void TFreeBase::SaveSoon(TFBChange change) {
  bool save_now = false;
  {
    TFreeBaseLock guard(*this);
    // The guard ends before Save(), which takes the lock again in SaveImage.
    save_now = NoteChange(change);
  }
  if (save_now) Save();
}

void TFreeBase::SaveSoonLocked(TFBChange change) {
  // For callers that already hold the lock: without a writer the file is written while they keep
  // holding it.
  if (NoteChange(change)) SaveLocked();
}

void TFreeBase::StartBackgroundSaves(std::chrono::milliseconds retry,
                                     std::chrono::milliseconds spacing) {
  TFreeBaseLock guard(*this);
  // No writer for a closed or read-only database, and never a second one.
  if (!root_ || open_flag_ == TFBOpenFlag::ReadOnly || writer_) return;
  writer_ = std::make_unique<TDatabaseWriter>(*this, retry, spacing);
  writer_->Start();
}

void TFreeBase::StopBackgroundSaves() {
  std::unique_ptr<TDatabaseWriter> writer;
  {
    TFreeBaseLock guard(*this);
    // Once writer_ is null, NoteChange makes every caller save at once. Stop() runs outside the
    // lock because the thread's last WritePending needs it.
    writer = std::move(writer_);
  }
  // From here SaveSoon() saves at once; the writer still writes what it was
  // woken for.
  if (writer) writer->Stop();
}

TFBFinalSave TFreeBase::SaveBeforeStop(std::chrono::milliseconds wait,
                                       std::chrono::milliseconds retry,
                                       const std::vector<std::string>& copy_places) {
  StopBackgroundSaves();
  TFBFinalSave result;
  // Example: wait 10 s and retry 3 s give attempts at 0, 3, 6 and 9 s, a last sleep of 1 s and a
  // last attempt at 10 s, then the loop ends.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (true) {
    Save();
    if (LastError() == kFBOk) {
      result.Saved = true;
      return result;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    // Space freed by the operator meanwhile is used; nothing else waits here.
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(retry, deadline - now));
  }
  result.Unsaved = Unsaved();
  result.Cause = FailureCause();
  // The first place that takes a copy ends the loop; the causes of the failed places are joined
  // with "; ".
  for (const std::string& place : copy_places) {
    std::string cause;
    if (WriteCopy(place, cause)) {
      result.CopyPath = place;
      break;
    }
    if (!result.CopyFailures.empty()) result.CopyFailures += "; ";
    result.CopyFailures += cause;
  }
  return result;
}

bool TFreeBase::WriteCopy(const std::string& path, std::string& cause) {
  std::vector<uint8_t> image;
  {
    TFreeBaseLock guard(*this);
    if (!root_) {
      cause = "the database is not open";
      return false;
    }
    // Only a copy of the header gets the new Saved time: header_, the generations and the change
    // counts stay as they were.
    TFBHeader header = header_;
    header.Saved = Clock().WallDateTime();
    try {
      image = SerializeFreeBase(header, *root_);
    } catch (const EFreeBase& e) {
      cause = e.what();
      return false;
    }
  }
  // Written outside the lock and always with SystemWrite, whatever SetWriteFunction installed.
  return ReplaceFileWith(path, image, SystemWrite, cause);
}

TFBUnsaved TFreeBase::Unsaved() const {
  TFreeBaseLock guard(*this);
  // Changes noted minus those carried by the newest image recorded as written.
  return {changes_.Accounts - written_.Accounts, changes_.Channels - written_.Channels,
          changes_.Others - written_.Others};
}

void TFreeBase::SetClock(const TClock& clock) {
  // Only the pointer is stored: the clock must outlive every use through Clock().
  clock_.store(&clock, std::memory_order_release);
}

const TClock& TFreeBase::Clock() const {
  return *clock_.load(std::memory_order_acquire);
}

bool TFreeBase::WritePending() {
  return SaveImage(true);
}

bool TFreeBase::TakePendingImage(bool only_pending, TImage& image, bool& ok, std::string& cause) {
  // Returns true only when an image was taken; `ok` tells the caller what to return when none was.
  // For the writer (only_pending) a closed database or nothing pending is no error.
  ok = true;
  if (!root_) {
    if (only_pending) return false;
    failure_cause_ = "the database is not open";
    ok = false;
    Fail(kFBNotActive);
    return false;
  }
  if (only_pending && !save_pending_) return false;
  // The image holds every change so far, also those the writer waits for.
  const bool pending = std::exchange(save_pending_, false);
  if (!TakeImage(image, cause)) {
    // A failed serialisation owes the save again and counts as a failed save.
    save_pending_ = save_pending_ || pending;
    save_failures_.fetch_add(1, std::memory_order_relaxed);
    ok = false;
    RecordOutcome(image, false, cause);
    return false;
  }
  return true;
}

bool TFreeBase::WriteAndCount(const TImage& image, std::string& cause) {
  // Start and end come from one clock even if SetClock swaps it meanwhile.
  const TClock& clock = Clock();  // times the write
  const int64_t started_us = clock.NowMicros();
  const bool ok = WriteImage(image, cause);
  save_seconds_.Observe(static_cast<double>(clock.NowMicros() - started_us) / 1e6);
  (ok ? saves_ : save_failures_).fetch_add(1, std::memory_order_relaxed);
  if (ok) {
    uint64_t written = written_generation_.load(std::memory_order_relaxed);
    // Raises written_generation_ to the largest generation written and never lowers it: if image 6
    // finishes before image 5, it stays 6.
    while (written < image.Generation &&
           !written_generation_.compare_exchange_weak(written, image.Generation,
                                                      std::memory_order_relaxed)) {
    }
  }
  return ok;
}

void TFreeBase::FinishSave(const TImage& image, bool only_pending, bool ok,
                           const std::string& cause) {
  if (!ok) {
    // The file lacks this state: the writer owes it, also when a Save() on
    // another thread failed (it retries after its interval).
    save_pending_ = true;
    // The writer itself (only_pending) is not woken again: it retries after its `retry` interval.
    // Only a failed Save() from another thread wakes it.
    if (writer_ && !only_pending) writer_->Wake();
  }
  RecordOutcome(image, ok, cause);
}

bool TFreeBase::SaveImage(bool only_pending) {
  TImage image;
  std::string cause;
  bool ok = true;
  {
    TFreeBaseLock guard(*this);
    // The image is taken and the lock dropped before the write.
    if (!TakePendingImage(only_pending, image, ok, cause)) return ok;
  }
  // The disk work without the lock: listeners, logins and administrators go
  // on while the file is written and flushed.
  ok = WriteAndCount(image, cause);
  TFreeBaseLock guard(*this);
  FinishSave(image, only_pending, ok, cause);
  return ok;
}

bool TFreeBase::SaveLocked() {
  TImage image;
  std::string cause;
  bool ok = true;
  // Same steps as SaveImage, but the lock the caller holds is kept through the disk work.
  if (!TakePendingImage(false, image, ok, cause)) return ok;
  ok = WriteAndCount(image, cause);
  FinishSave(image, false, ok, cause);
  return ok;
}

uint64_t TFreeBase::ImageGeneration() const {
  TFreeBaseLock guard(*this);
  return generation_;
}

uint64_t TFreeBase::FileGeneration() const {
  return file_.Generation();
}

TSaveStats TFreeBase::SaveStats() const {
  TSaveStats stats;
  stats.Saves = saves_.load(std::memory_order_relaxed);
  stats.Failures = save_failures_.load(std::memory_order_relaxed);
  stats.Seconds = save_seconds_.Read();
  uint64_t in_memory = 0;
  {
    TFreeBaseLock guard(*this);
    // A change not yet imaged counts as one more generation. Example: generation_ 7 with such a
    // change gives 8; 7 on disk makes 1 behind.
    in_memory = generation_ + (changed_since_image_ ? 1 : 0);
  }
  const uint64_t on_disk = written_generation_.load(std::memory_order_relaxed);
  stats.GenerationsBehind = in_memory > on_disk ? in_memory - on_disk : 0;
  return stats;
}

bool TFreeBase::TakeImage(TImage& image, std::string& cause) {
  if (open_flag_ == TFBOpenFlag::ReadOnly) {
    cause = "the database is open read-only";
    return false;
  }
  // Each image taken gets a new number, also one whose write fails later.
  image.Generation = ++generation_;
  image.Header = header_;
  image.Header.Saved = Clock().WallDateTime();
  image.FileName = file_name_;
  image.Write = write_;
  image.Changes = changes_;
  try {
    image.Bytes = SerializeFreeBase(image.Header, *root_);
  } catch (const EFreeBase& e) {
    cause = e.what();
    return false;
  }
  // Cleared only when the serialisation succeeded.
  changed_since_image_ = false;
  return true;
}

bool TFreeBase::WriteImage(const TImage& image, std::string& cause) {
  return file_.Write(image.FileName, image.Generation, image.Bytes, image.Write, cause);
}

void TFreeBase::RecordOutcome(const TImage& image, bool ok, const std::string& cause) {
  if (ok) {
    if (failing_) {
      failing_ = false;
      Log(lmtWarning, lmdImportant, "SERVER", "database file \"" + file_name_ + "\" saved again");
    }
    // An image older than one already recorded changes nothing (it was
    // skipped, or a newer one has overtaken it).
    if (image.Generation > outcome_generation_) {
      outcome_generation_ = image.Generation;
      written_ = image.Changes;
      header_.Saved = image.Header.Saved;
      current_file_size_ = static_cast<int64_t>(image.Bytes.size());
    }
    // A success clears the error even when its image was older than one already recorded.
    failure_cause_.clear();
    last_error_ = kFBOk;
    return;
  }
  failure_cause_ = cause;
  // After a failure the size is read from the disk again; it is 0 when the file is missing.
  current_file_size_ = FileSizeOf(file_name_);
  const int64_t now = Clock().NowMicros();
  // Only a database with a writer logs here; without one the failure shows only through Fail() and
  // OnError.
  if (writer_ && !failing_) {
    // Once per run of failures: a full disk is retried every second.
    failing_ = true;
    behind_since_us_ = behind_reported_us_ = now;
    LogFmt(lmtError, lmdImportant, "SERVER", "database file \"%1\" not saved, retrying: %2",
           {file_name_, cause});
  } else if (writer_ && now - behind_reported_us_ >=
                            std::chrono::microseconds(kBehindReportInterval).count()) {
    // Still failing: once a minute, not once per change or retry.
    behind_reported_us_ = now;
    const TFBUnsaved unsaved{changes_.Accounts - written_.Accounts,
                             changes_.Channels - written_.Channels,
                             changes_.Others - written_.Others};
    LogFmt(lmtError, lmdImportant, "SERVER",
           "database file \"%1\" is behind for %2 s: %3 account and %4 channel changes not "
           "written: %5",
           {file_name_, (now - behind_since_us_) / 1000000, unsaved.Accounts, unsaved.Channels,
            cause});
  }
  // Fail comes after the logging, so OnError sees kFBSaveFailed and the new failure cause.
  Fail(kFBSaveFailed);
}

void TFreeBase::SetRootName(std::string_view name) {
  TFreeBaseLock guard(*this);
  if (root_) root_->SetName(name);
}

std::string TFreeBase::RootName() const {
  TFreeBaseLock guard(*this);
  return root_ ? root_->Name() : std::string();
}

TFBHeader TFreeBase::Header() const {
  TFreeBaseLock guard(*this);
  return header_;
}

TFBRoot* TFreeBase::Root() {
  // Takes no lock: the pointer may be used only under the database lock and while the database
  // stays open.
  return root_.get();
}

TFBEntry* TFreeBase::FindEntry(std::string_view path, TFBEntryType type) {
  return GetEntry(path, type, false);
}

// Names are separated by backslashes: leading ones are skipped and runs between names count as
// one, so "\\A\\\\B" reaches B in node A. An empty path, one of backslashes only or one ending in
// a backslash gives null. Type Root returns the root whatever the path.
TFBEntry* TFreeBase::GetEntry(std::string_view path, TFBEntryType type, bool create) {
  if (!root_) return nullptr;
  if (type == TFBEntryType::Root) return root_.get();

  size_t start = path.find_first_not_of('\\');
  if (start == std::string_view::npos || path.back() == '\\') return nullptr;
  path.remove_prefix(start);

  TFBContainer* container = root_.get();
  for (size_t depth = 1; depth <= kFBMaxDepth; ++depth) {
    size_t slash = path.find('\\');
    if (slash == std::string_view::npos) {
      TFBEntry* entry = container->FindChild(path, type);
      // A sibling of the same name but another type does not count: a new entry of the wanted type
      // is appended next to it.
      if (!entry && create) entry = container->Append(TFBEntry::Make(type, path));
      return entry;
    }
    std::string_view name = path.substr(0, slash);
    TFBEntry* node = container->FindChild(name, TFBEntryType::Node);
    // A same-named entry that is not a node is passed over, and a new node is appended beside it.
    if (!node && create) node = container->Append(std::make_unique<TFBNode>(name));
    if (!node) return nullptr;
    // FindChild matched type Node, and Append received a TFBNode, so the entry is a container.
    container = static_cast<TFBContainer*>(node);
    path.remove_prefix(slash);
    path.remove_prefix(path.find_first_not_of('\\'));
  }
  // Reached when the path has more than kFBMaxDepth names; with `create`, the nodes it passed have
  // already been appended.
  return nullptr;  // deeper than a file may nest
}

TFBNode* TFreeBase::CreateNode(std::string_view path) {
  return static_cast<TFBNode*>(GetEntry(path, TFBEntryType::Node, true));
}

bool TFreeBase::WriteInteger(std::string_view path, int32_t value) {
  TFreeBaseLock guard(*this);
  return WriteIntegerLocked(path, value);
}

bool TFreeBase::WriteString(std::string_view path, std::string_view value) {
  TFreeBaseLock guard(*this);
  return WriteStringLocked(path, value);
}

bool TFreeBase::WriteFloat(std::string_view path, double value) {
  TFreeBaseLock guard(*this);
  return WriteFloatLocked(path, value);
}

int32_t TFreeBase::ReadInteger(std::string_view path, int32_t default_value) {
  TFreeBaseLock guard(*this);
  return ReadIntegerLocked(path, default_value);
}

std::string TFreeBase::ReadString(std::string_view path, std::string_view default_value) {
  TFreeBaseLock guard(*this);
  return ReadStringLocked(path, default_value);
}

double TFreeBase::ReadFloat(std::string_view path, double default_value) {
  TFreeBaseLock guard(*this);
  return ReadFloatLocked(path, default_value);
}

bool TFreeBase::WriteIntegerLocked(std::string_view path, int32_t value) {
  // Creates the path as needed. Nothing here counts a change or schedules a save: that is left to
  // the caller through SaveSoon.
  auto* entry = static_cast<TFBInteger*>(GetEntry(path, TFBEntryType::Integer, true));
  if (!entry) return false;
  entry->SetValue(value);
  return true;
}

bool TFreeBase::WriteStringLocked(std::string_view path, std::string_view value) {
  auto* entry = static_cast<TFBString*>(GetEntry(path, TFBEntryType::String, true));
  if (!entry) return false;
  entry->SetValue(value);
  return true;
}

bool TFreeBase::WriteFloatLocked(std::string_view path, double value) {
  auto* entry = static_cast<TFBFloat*>(GetEntry(path, TFBEntryType::Float, true));
  if (!entry) return false;
  entry->SetValue(value);
  return true;
}

int32_t TFreeBase::ReadIntegerLocked(std::string_view path, int32_t default_value) {
  // The default comes back when the path is missing or holds only entries of other types.
  auto* entry = static_cast<TFBInteger*>(GetEntry(path, TFBEntryType::Integer, false));
  return entry ? entry->Value() : default_value;
}

std::string TFreeBase::ReadStringLocked(std::string_view path, std::string_view default_value) {
  auto* entry = static_cast<TFBString*>(GetEntry(path, TFBEntryType::String, false));
  return entry ? entry->Value() : std::string(default_value);
}

double TFreeBase::ReadFloatLocked(std::string_view path, double default_value) {
  auto* entry = static_cast<TFBFloat*>(GetEntry(path, TFBEntryType::Float, false));
  return entry ? entry->Value() : default_value;
}

void TFreeBase::DeleteEntry(TFBEntry* entry) {
  // Takes no lock itself. Null, the root and a closed database are ignored.
  if (!entry || !root_ || entry == root_.get()) return;
  const TFBEntry* top = entry;
  while (top->Parent()) top = top->Parent();
  // An entry of another tree, or one linked nowhere, is not deleted.
  if (top != root_.get()) return;
  delete entry;  // unlinks itself; a container frees its subtree
}

}  // namespace halvane
