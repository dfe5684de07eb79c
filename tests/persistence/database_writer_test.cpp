// Background saves: the writer thread puts every change on disk without
// holding the database lock while it writes, coalesces changes, never lets an
// older image replace a newer one, retries a failed write, and writes what is
// pending when it stops.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "persistence/free_base.h"
#include "support/recording_log.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace halvane {
namespace {

using testing::WaitUntil;

// A write function that can hold writes back until released, and counts the
// images it was given (each small test image is written in one call).
class TGate {
 public:
  TFBWriteFunction Function() {
    return [this](int fd, const uint8_t* data, size_t size) -> ssize_t {
      std::unique_lock lock(mutex_);
      ++waiting_;
      changed_.notify_all();
      changed_.wait(lock, [this] { return open_; });
      --waiting_;
      ++writes_;
      lock.unlock();
      return ::write(fd, data, size);
    };
  }
  void Close() {
    std::lock_guard guard(mutex_);
    open_ = false;
  }
  void Open() {
    std::lock_guard guard(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // Waits until `n` writes are held at the gate.
  bool AwaitWaiting(int n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return waiting_ >= n; });
  }
  int Writes() {
    std::lock_guard guard(mutex_);
    return writes_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = true;
  int waiting_ = 0;
  int writes_ = 0;
};

// The integer `name` as the file holds it now (-1 when absent).
int32_t Stored(const std::string& path, const std::string& name) {
  TFreeBase reader;
  reader.SetFileName(path);
  reader.SetOpenFlag(TFBOpenFlag::ReadOnly);
  reader.SetActive(true);
  if (reader.LastError() != 0) return -2;
  return reader.ReadInteger(name, -1);
}

class DatabaseWriter : public ::testing::Test {
 protected:
  void SetUp() override {
    db.SetFileName(path);
    db.SetOpenFlag(TFBOpenFlag::CreateNotExists);
    db.SetActive(true);
    ASSERT_EQ(db.LastError(), 0);
    db.SetWriteFunction(gate.Function());
  }
  testing::TempDir dir;
  const std::string path = dir.File("server.db");
  // What the database's write function uses lives here, before the
  // database: its destructor saves a last time through that function.
  TGate gate;
  std::atomic<int> failures{0};
  TFreeBase db;
};

TEST_F(DatabaseWriter, WritesWithoutTheLockAndCoalescesWhatComesMeanwhile) {
  db.StartBackgroundSaves();
  gate.Close();
  db.WriteInteger("Value", 1);
  db.SaveSoon();  // returns at once, the write is held at the gate
  ASSERT_TRUE(gate.AwaitWaiting(1));

  // While the file is being written, the tree is free for everybody.
  for (int32_t i = 2; i <= 50; ++i) {
    TFreeBaseLock lock(db);
    EXPECT_EQ(db.ReadIntegerLocked("Value", 0), i - 1);
    db.WriteIntegerLocked("Value", i);
    db.SaveSoonLocked();
  }
  EXPECT_EQ(Stored(path, "Value"), -1);  // the first image is not written yet
  gate.Open();
  ASSERT_TRUE(WaitUntil([&] { return Stored(path, "Value") == 50; }));
  // The 49 changes made during the first write went out in one more image.
  EXPECT_EQ(gate.Writes(), 2);
  EXPECT_EQ(db.LastError(), 0);
  EXPECT_EQ(db.FileGeneration(), db.ImageGeneration());
}

TEST(DatabaseFile, AnOlderImageNeverReplacesANewerOne) {
  testing::TempDir dir;
  const std::string path = dir.File("server.db");
  const auto bytes = [](const std::string& text) {
    return std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  };
  TDatabaseFile file;
  std::string cause;
  struct Case {
    uint64_t generation;
    std::string image, on_disk;
  };
  // Writers reach the file in any order; the newest state stays.
  for (const Case& c :
       {Case{2, "second", "second"}, Case{1, "first", "second"}, Case{2, "second again", "second"},
        Case{5, "fifth", "fifth"}, Case{3, "third", "fifth"}}) {
    EXPECT_TRUE(file.Write(path, c.generation, bytes(c.image), SystemWrite, cause)) << cause;
    EXPECT_EQ(testing::ReadFile(path), c.on_disk) << "after generation " << c.generation;
  }
  EXPECT_EQ(file.Generation(), 5u);
}

TEST_F(DatabaseWriter, SavesOnOtherThreadsAndTheWriterEndWithTheNewestState) {
  db.StartBackgroundSaves();
  // The writer and a Save() on another thread both wait for the file while
  // a first save holds it; the writer's image is the older one.
  for (int32_t round = 1; round <= 10; ++round) {
    gate.Close();
    std::thread first([&] { db.Save(); });
    ASSERT_TRUE(gate.AwaitWaiting(1));
    db.WriteInteger("Value", round * 10);
    const uint64_t before = db.ImageGeneration();
    db.SaveSoon();
    ASSERT_TRUE(WaitUntil([&] { return db.ImageGeneration() == before + 1; }));
    db.WriteInteger("Value", round * 10 + 1);
    std::thread second([&] { db.Save(); });
    ASSERT_TRUE(WaitUntil([&] { return db.ImageGeneration() == before + 2; }));
    gate.Open();
    first.join();
    second.join();
    db.StopBackgroundSaves();  // the writer's image has been written or skipped
    ASSERT_EQ(Stored(path, "Value"), round * 10 + 1) << "round " << round;
    EXPECT_EQ(db.FileGeneration(), before + 2);
    db.StartBackgroundSaves();
  }
}

TEST_F(DatabaseWriter, AFailedWriteIsLoggedAndRetried) {
  testing::TLogRecorder log;
  failures = 2;
  db.SetWriteFunction([this](int fd, const uint8_t* data, size_t size) -> ssize_t {
    if (failures.fetch_sub(1) > 0) {
      errno = ENOSPC;
      return -1;
    }
    return ::write(fd, data, size);
  });
  db.StartBackgroundSaves(std::chrono::milliseconds(20), std::chrono::milliseconds(0));
  db.WriteInteger("Value", 7);
  db.SaveSoon();
  // No further change comes: the retry alone brings it to disk.
  ASSERT_TRUE(WaitUntil([&] { return Stored(path, "Value") == 7; }));
  ASSERT_TRUE(WaitUntil([&] { return db.LastError() == 0; }));
  size_t failed = 0, recovered = 0;
  for (const auto& line : log.Log().Lines()) {
    if (line.Message.find("not saved, retrying: ") != std::string::npos) {
      ++failed;
      EXPECT_NE(line.Message.find("No space left on device"), std::string::npos) << line.Message;
      EXPECT_EQ(line.Type, lmtError);
    }
    if (line.Message.find("saved again") != std::string::npos) ++recovered;
  }
  EXPECT_EQ(failed, 1u);  // once per run of failures, not once per attempt
  EXPECT_EQ(recovered, 1u);
}

// A disk that stays full: the writer keeps retrying, and the log says once a
// minute (on the database's clock) how far the file is behind, whatever
// the number of changes and retries in between.
TEST_F(DatabaseWriter, ABehindDatabaseSaysSoOnceAMinute) {
  testing::TLogRecorder log;
  TManualClock clock;
  std::atomic<bool> full{true};
  std::atomic<int> attempts{0};
  // After what its clock and write function use, so that it goes first.
  TFreeBase behind;
  behind.SetFileName(dir.File("behind.db"));
  behind.SetOpenFlag(TFBOpenFlag::CreateNotExists);
  behind.SetActive(true);
  ASSERT_EQ(behind.LastError(), 0);
  behind.SetClock(clock);
  behind.SetWriteFunction([&full, &attempts](int fd, const uint8_t* data, size_t size) -> ssize_t {
    ++attempts;
    if (full) {
      errno = ENOSPC;
      return -1;
    }
    return ::write(fd, data, size);
  });
  auto behind_lines = [&] {
    std::vector<std::string> lines;
    for (const auto& line : log.Log().Lines()) {
      if (line.Message.find("is behind") != std::string::npos) lines.push_back(line.Message);
    }
    return lines;
  };
  // Some retries pass on the writer's own interval.
  auto retries_pass = [&] {
    const int before = attempts;
    return WaitUntil([&] { return attempts >= before + 3; });
  };
  behind.StartBackgroundSaves(std::chrono::milliseconds(2), std::chrono::milliseconds(0));
  for (int i = 0; i < 3; ++i) behind.SaveSoon(TFBChange::Account);
  for (int i = 0; i < 2; ++i) behind.SaveSoon(TFBChange::Channel);
  ASSERT_TRUE(retries_pass());
  EXPECT_TRUE(behind_lines().empty());  // the first failure has its own line

  clock.AdvanceMs(30'000);
  for (int i = 0; i < 20; ++i) behind.SaveSoon(TFBChange::Account);  // not a line per change
  ASSERT_TRUE(retries_pass());
  EXPECT_TRUE(behind_lines().empty());

  clock.AdvanceMs(30'000);
  ASSERT_TRUE(WaitUntil([&] { return behind_lines().size() == 1; }));
  const std::string first = behind_lines()[0];
  EXPECT_NE(first.find("is behind for 60 s: 23 account and 2 channel changes not written: "),
            std::string::npos)
      << first;
  EXPECT_NE(first.find("No space left on device"), std::string::npos) << first;
  ASSERT_TRUE(retries_pass());
  EXPECT_EQ(behind_lines().size(), 1u);
  clock.AdvanceMs(60'000);
  ASSERT_TRUE(WaitUntil([&] { return behind_lines().size() == 2; }));
  EXPECT_NE(behind_lines()[1].find("is behind for 120 s: 23 account"), std::string::npos);

  full = false;
  ASSERT_TRUE(WaitUntil([&] { return !behind.Unsaved().Any(); }));
  behind.StopBackgroundSaves();
  EXPECT_EQ(behind_lines().size(), 2u);
}

// The last save of a process: a disk that comes back within the wait gets
// the state; one that does not leaves the file as it was, and the newest
// state goes to the first place that takes it, with the count of what the
// file lacks.
TEST_F(DatabaseWriter, TheLastSaveKeepsTryingThenWritesACopy) {
  struct Case {
    const char* what;
    int failures;  // writes refused before the disk takes them again
    std::chrono::milliseconds wait;
    bool saved;
  };
  for (const Case& c : {Case{"room again in time", 3, std::chrono::seconds(5), true},
                        Case{"full to the end", 1 << 30, std::chrono::milliseconds(60), false}}) {
    SCOPED_TRACE(c.what);
    TFreeBase base;
    base.SetFileName(dir.File(std::string(c.what) + ".db"));
    base.SetOpenFlag(TFBOpenFlag::CreateNotExists);
    base.SetActive(true);
    ASSERT_EQ(base.LastError(), 0);
    failures = c.failures;
    base.SetWriteFunction([this](int fd, const uint8_t* data, size_t size) -> ssize_t {
      if (failures.fetch_sub(1) > 0) {
        errno = ENOSPC;
        return -1;
      }
      return ::write(fd, data, size);
    });
    base.StartBackgroundSaves(std::chrono::milliseconds(5), std::chrono::milliseconds(0));
    base.WriteInteger("Value", 7);
    base.SaveSoon(TFBChange::Account);
    base.SaveSoon(TFBChange::Account);
    base.SaveSoon(TFBChange::Channel);

    const std::string copy = dir.File(std::string(c.what) + ".copy");
    const TFBFinalSave last = base.SaveBeforeStop(c.wait, std::chrono::milliseconds(10),
                                                  {dir.File("no such folder/x.db"), copy});
    EXPECT_EQ(last.Saved, c.saved);
    EXPECT_EQ(Stored(base.FileName(), "Value"), c.saved ? 7 : -1);
    if (c.saved) {
      EXPECT_FALSE(last.Unsaved.Any());
      EXPECT_TRUE(last.CopyPath.empty());
      EXPECT_FALSE(std::filesystem::exists(copy));
    } else {
      EXPECT_EQ(last.Unsaved.Accounts, 2u);
      EXPECT_EQ(last.Unsaved.Channels, 1u);
      EXPECT_NE(last.Cause.find("No space left on device"), std::string::npos) << last.Cause;
      EXPECT_EQ(last.CopyPath, copy);
      EXPECT_NE(last.CopyFailures.find("no such folder"), std::string::npos) << last.CopyFailures;
      EXPECT_EQ(Stored(copy, "Value"), 7);
    }
    failures = 0;
  }
}

TEST_F(DatabaseWriter, StoppingWritesWhatIsPending) {
  db.StartBackgroundSaves();
  gate.Close();
  db.WriteInteger("Value", 1);
  db.SaveSoon();
  ASSERT_TRUE(gate.AwaitWaiting(1));
  db.WriteInteger("Value", 2);
  db.SaveSoon();
  std::thread stopper([&] { db.StopBackgroundSaves(); });
  gate.Open();
  stopper.join();
  EXPECT_EQ(Stored(path, "Value"), 2);
  // Without the writer a change is saved at once.
  db.WriteInteger("Value", 3);
  db.SaveSoon();
  EXPECT_EQ(Stored(path, "Value"), 3);
}

}  // namespace
}  // namespace halvane
