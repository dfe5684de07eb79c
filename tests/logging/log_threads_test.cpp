#include <gtest/gtest.h>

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
        LogFmt(lmtDebug, lmdInfo, "T%1", "thread %1 line %2 padding-padding-padding", {t, i});
      }
    });
  }
  for (auto& th : threads) th.join();
  ReleaseLogObject();

  std::istringstream in(testing::ReadFile(path));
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

}  // namespace
}  // namespace halvane
