/*
 * Stress tests of the process-wide log: several threads log through the free LogFmt into an
 * installed TLogFile, and every line must reach the file whole and exactly once. The log object is
 * installed before the threads start, and all threads are joined before ReleaseLogObject closes
 * the file so it can be read. The second test also renames the file under the writers and calls
 * ReopenLogObject, then counts the lines across all the files.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "logging/log.h"
#include "logging/log_file.h"
#include "support/temp_dir.h"

namespace halvane {
namespace {

TEST(LogThreads, ManyThreadsGiveWholeLines) {
  testing::TempDir dir;
  const std::string path = dir.File("server.log");
  auto log = std::make_unique<TLogFile>(path);
  log->MessageTypes = 0xFF;
  log->MessageDepths = 0xFF;
  InstallLogObject(std::move(log));

  constexpr int kThreads = 8;
  constexpr int kLines = 10000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) {
        // Only the message is formatted; the category stays "T%1", which the pattern below expects
        // literally.
        LogFmt(lmtDebug, lmdInfo, "T%1", "thread %1 line %2 padding-padding-padding", {t, i});
      }
    });
  }
  for (auto& th : threads) th.join();
  ReleaseLogObject();

  std::istringstream in(testing::ReadFile(path));
  // A torn or interleaved line fails this match and is counted in other.
  const std::regex shape(
      R"(\d\d-\d\d-\d\d \d\d:\d\d:\d\d,DEBUG,Info,T%1,\tthread (\d) line (\d+) padding-padding-padding)");
  std::set<std::pair<int, int>> seen;
  int other = 0;
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_match(line, m, shape)) {
      seen.insert({std::stoi(m[1]), std::stoi(m[2])});
    } else {
      ++other;
    }
  }
  EXPECT_EQ(seen.size(), size_t{kThreads} * kLines);
  EXPECT_EQ(other, 3);  // the closing banner only
}

// A rotation renames the file away while threads log, then the log reopens
// its name: every line lands whole in exactly one of the files.
TEST(LogThreads, ReopenAfterRenameLosesAndDoublesNoLine) {
  testing::TempDir dir;
  const std::string path = dir.File("server.log");
  auto log = std::make_unique<TLogFile>(path);
  log->MessageTypes = 0xFF;
  log->MessageDepths = 0xFF;
  InstallLogObject(std::move(log));

  constexpr int kThreads = 4;
  constexpr int kLines = 20000;
  constexpr int kRotations = 5;
  std::atomic<int> started{0};
  std::atomic<int> rotated{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &started, &rotated] {
      for (int i = 0; i < kLines; ++i) {
        if (i == 0) ++started;
        // However the threads are scheduled, half of each writer's lines
        // come after the first rotation: the writes really cross them.
        if (i == kLines / 2) {
          while (rotated == 0) std::this_thread::yield();
        }
        LogFmt(lmtDebug, lmdInfo, "T", "thread %1 line %2", {t, i});
      }
    });
  }
  while (started < kThreads) std::this_thread::yield();
  for (int r = 1; r <= kRotations; ++r) {
    // After the rename the log keeps writing into the renamed file until ReopenLogObject opens a
    // new file at the original path.
    std::filesystem::rename(path, path + "." + std::to_string(r));
    ReopenLogObject();
    // Setting this lets writers parked halfway continue, and the short sleep gives them time to
    // write between rotations.
    rotated = r;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  for (auto& th : threads) th.join();
  ReleaseLogObject();

  const std::regex shape(R"(\d\d-\d\d-\d\d \d\d:\d\d:\d\d,DEBUG,Info,T,\tthread (\d) line (\d+))");
  std::set<std::pair<int, int>> seen;
  size_t lines = 0;
  int files_with_lines = 0;
  // r 0 is the file still open at the end; 1 to 5 are the renamed ones.
  for (int r = 0; r <= kRotations; ++r) {
    const std::string file = r == 0 ? path : path + "." + std::to_string(r);
    std::istringstream in(testing::ReadFile(file));
    bool any = false;
    for (std::string line; std::getline(in, line);) {
      std::smatch m;
      if (!std::regex_match(line, m, shape)) continue;
      seen.insert({std::stoi(m[1]), std::stoi(m[2])});
      ++lines;
      any = true;
    }
    files_with_lines += any;
  }
  // The line count catches doubled lines, which the set would merge, and the set size catches lost
  // ones.
  EXPECT_EQ(lines, size_t{kThreads} * kLines) << "a line doubled or lost";
  EXPECT_EQ(seen.size(), size_t{kThreads} * kLines);
  // The writers really ran across the rotations (not all before the first).
  EXPECT_GE(files_with_lines, 2);
}

}  // namespace
}  // namespace halvane
