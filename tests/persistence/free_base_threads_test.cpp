#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "persistence/free_base.h"
#include "persistence/user_store.h"
#include "support/temp_dir.h"

namespace halvane {
namespace {

// Listener, query and web threads use one database at once: accounts added,
// counted and saved from several threads all arrive, and the file written
// last holds every one of them.
TEST(FreeBaseThreads, ConcurrentAccountOperations) {
  testing::TempDir dir;
  const std::string path = dir.File("server.db");
  TFreeBase db;
  db.SetFileName(path);
  db.SetActive(true);
  ASSERT_EQ(db.LastError(), 0);

  constexpr int kThreads = 4, kAccounts = 40, kLogins = 3;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&db, t] {
      for (int i = 0; i < kAccounts; ++i) {
        TClientObject account;
        account.LogInName = "t" + std::to_string(t) + "u" + std::to_string(i);
        EXPECT_TRUE(AddUser(db, account, "k"));
        for (int n = 0; n < kLogins; ++n) GetUser(db, account.LogInName.str(), "k", true);
        // Another thread's walk over the user list, holding the lock.
        TFreeBaseLock lock(db);
        auto* users =
            static_cast<TFBContainer*>(db.FindEntry("Servers\\k\\Users", TFBEntryType::Node));
        int count = 0;
        for (TFBEntry* e = users->FirstChild(); e; e = e->Next()) ++count;
        EXPECT_GT(count, i);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  db.Save();
  ASSERT_EQ(db.LastError(), 0);

  TFreeBase reader;
  reader.SetFileName(path);
  reader.SetOpenFlag(TFBOpenFlag::ReadOnly);
  reader.SetActive(true);
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kAccounts; ++i) {
      auto account = GetUser(reader, "t" + std::to_string(t) + "u" + std::to_string(i), "k", false);
      ASSERT_NE(account, nullptr);
      EXPECT_EQ(account->Logins, static_cast<uint32_t>(kLogins));
    }
  }
}

}  // namespace
}  // namespace halvane
