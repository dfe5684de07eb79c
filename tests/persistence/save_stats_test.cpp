// What the monitoring endpoint reads of a database's saves: saves, failed
// saves with their cause injected at the write, how long each took, and how
// many states of the tree the file is behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <future>

#include "persistence/free_base.h"
#include "support/temp_dir.h"

namespace halvane {
namespace {

using testing::TempDir;

TEST(SaveStats, SavesFailuresDurationsAndGenerationsBehind) {
  TempDir dir;
  TManualClock clock;
  TFreeBase db;
  db.SetClock(clock);
  db.SetOpenFlag(TFBOpenFlag::CreateNotExists);
  db.SetFileName(dir.File("server.db"));
  db.SetActive(true);
  ASSERT_TRUE(db.Active());
  const TSaveStats start = db.SaveStats();
  EXPECT_EQ(start.GenerationsBehind, 0u);

  db.WriteString("a\\b", "1");
  db.Save();
  TSaveStats s = db.SaveStats();
  EXPECT_EQ(s.Saves, start.Saves + 1);
  EXPECT_EQ(s.Failures, start.Failures);
  EXPECT_EQ(s.Seconds.Count(), start.Seconds.Count() + 1);
  EXPECT_EQ(s.GenerationsBehind, 0u);

  // A disk that refuses every write, after 3 s of the clock: each save
  // fails, is timed at those 3 s and leaves the file one more state behind.
  db.SetWriteFunction([&clock](int, const uint8_t*, size_t) -> ssize_t {
    clock.AdvanceMs(3000);
    errno = ENOSPC;
    return -1;
  });
  for (uint64_t n = 1; n <= 2; ++n) {
    db.WriteString("a\\b", std::to_string(n));
    db.Save();
    s = db.SaveStats();
    EXPECT_EQ(s.Failures, start.Failures + n);
    EXPECT_EQ(s.GenerationsBehind, n);
  }
  EXPECT_EQ(s.Saves, start.Saves + 1);
  EXPECT_EQ(s.Seconds.Count(), start.Seconds.Count() + 3);  // failed writes are timed too
  EXPECT_EQ(s.Seconds.Sum, 6.0);                            // on the database's clock
  const auto& bounds = s.Seconds.UpperBounds;
  const size_t to_5s = std::find(bounds.begin(), bounds.end(), 5.0) - bounds.begin();
  const size_t to_2_5s = std::find(bounds.begin(), bounds.end(), 2.5) - bounds.begin();
  ASSERT_LT(to_5s, bounds.size());
  EXPECT_EQ(s.Seconds.Cumulative[to_5s] - s.Seconds.Cumulative[to_2_5s], 2u);

  db.SetWriteFunction({});
  db.Save();
  s = db.SaveStats();
  EXPECT_EQ(s.Saves, start.Saves + 2);
  EXPECT_EQ(s.GenerationsBehind, 0u);
}

TEST(SaveStats, AChangeWaitingForTheWriterIsAStateBehind) {
  TempDir dir;
  TFreeBase db;
  db.SetOpenFlag(TFBOpenFlag::CreateNotExists);
  db.SetFileName(dir.File("server.db"));
  db.SetActive(true);
  db.Save();
  // The writer runs but is given no time: the change is pending.
  db.StartBackgroundSaves(std::chrono::hours(1), std::chrono::hours(1));
  db.Save();  // the writer's first image would otherwise be due at once
  // The writer's write waits until released: whether it has taken its
  // image yet or not, the change is not on disk.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  db.SetWriteFunction([released](int fd, const uint8_t* data, size_t size) {
    released.wait();
    return SystemWrite(fd, data, size);
  });
  db.WriteString("a\\b", "1");
  db.SaveSoon();
  EXPECT_EQ(db.SaveStats().GenerationsBehind, 1u);
  release.set_value();
  db.StopBackgroundSaves();  // writes what is pending
  EXPECT_EQ(db.SaveStats().GenerationsBehind, 0u);
}

}  // namespace
}  // namespace halvane
