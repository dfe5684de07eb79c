#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "channels/channels.h"
#include "persistence/free_base.h"
#include "support/temp_dir.h"

namespace halvane {
namespace {

// The listener, the query and a stopping server each take the channel lock
// around their work; the store nests the database lock inside it while other
// threads use the database directly.
TEST(ChannelsThreads, LockedWorkFromSeveralThreads) {
  testing::TempDir dir;
  TFreeBase db;
  db.SetFileName(dir.File("server.db"));
  db.SetActive(true);
  TChannels channels("k", &db);

  constexpr int kThreads = 4, kChannels = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kChannels; ++i) {
        channels.LockChannels();
        EXPECT_TRUE(channels.IsLocked());
        auto channel = std::make_unique<TChannel>();
        channel->Name = "t" + std::to_string(t) + "c" + std::to_string(i);
        EXPECT_GE(channels.AddChannel(std::move(channel)), 0);
        if (i % 10 == 0) channels.SaveChannels();
        channels.UnlockChannels();
        db.WriteInteger("Other\\t" + std::to_string(t), i);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_FALSE(channels.IsLocked());

  {
    TChannelsLock lock(channels);
    EXPECT_EQ(channels.List().size(), size_t{kThreads * kChannels});
    channels.SaveChannels();
  }
  TChannels loaded("k", &db);
  TChannelsLock lock(loaded);
  loaded.LoadChannels();
  EXPECT_EQ(loaded.List().size(), size_t{kThreads * kChannels});
}

}  // namespace
}  // namespace halvane
