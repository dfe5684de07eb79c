// The database with 10,000 accounts of one server (about 90,000 entries):
// a whole save (image, write, fsync, rename), the image alone, a whole load
// (read and parse), the parse alone, and account lookups; and GetUser for
// the first and the last of 100,000 accounts, which the name index of the
// user list makes cost the same; and what an account write costs its caller
// with the database's writer thread and without it.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "persistence/free_base.h"
#include "persistence/user_store.h"

namespace halvane {
namespace {

constexpr int kAccounts = 10000;
constexpr char kKey[] = "server_cfg Default";

std::string Login(int i) {
  return "user" + std::to_string(i);
}

// A folder with a database file of kAccounts accounts, made once.
class Fixture {
 public:
  static Fixture& Get() {
    static Fixture fixture;
    return fixture;
  }
  ~Fixture() {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
  std::string folder;
  std::string path;

 private:
  Fixture() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "halvane-bench-XXXXXX").string();
    folder = ::mkdtemp(pattern.data()) ? pattern : ".";
    path = folder + "/server.db";
    TFreeBase db;
    db.SetFileName(path);
    db.SetActive(true);
    Fill(db);
    db.SetActive(false);
  }
  // The layout of the account store, written directly (AddUser saves the
  // whole file after every account).
  static void Fill(TFreeBase& db) {
    for (int i = 0; i < kAccounts; ++i) {
      std::string key = std::string("\\Servers\\") + kKey + "\\Users\\" + Login(i) + "\\";
      db.WriteString(key + "LogInName", Login(i));
      db.WriteString(key + "LogInPassWord", "password" + std::to_string(i));
      db.WriteString(key + "NickName", "Nick " + std::to_string(i));
      db.WriteInteger(key + "Priviliges", i % 16);
      db.WriteString(key + "RegisteredBy", "Server");
      db.WriteInteger(key + "Logins", i);
      db.WriteFloat(key + "Created", 45000.5 + i);
      db.WriteFloat(key + "LastChanged", 45100.25 + i);
    }
  }
};

std::unique_ptr<TFreeBase> OpenDatabase(TFBOpenFlag flag = TFBOpenFlag::ReadWrite) {
  auto db = std::make_unique<TFreeBase>();
  db->SetFileName(Fixture::Get().path);
  db->SetOpenFlag(flag);
  db->SetActive(true);
  return db;
}

void BM_Save10kAccounts(benchmark::State& state) {
  auto db = OpenDatabase();
  for (auto _ : state) {
    db->Save();
    if (db->LastError() != 0) state.SkipWithError("save failed");
  }
  state.SetBytesProcessed(state.iterations() * db->CurrentFileSize());
  state.counters["file_bytes"] = static_cast<double>(db->CurrentFileSize());
}
BENCHMARK(BM_Save10kAccounts)->Unit(benchmark::kMillisecond);

void BM_SerializeImage10kAccounts(benchmark::State& state) {
  auto db = OpenDatabase(TFBOpenFlag::ReadOnly);
  TFBHeader header = db->Header();
  size_t size = 0;
  TFreeBaseLock lock(*db);
  for (auto _ : state) {
    auto image = SerializeFreeBase(header, *db->Root());
    size = image.size();
    benchmark::DoNotOptimize(image.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_SerializeImage10kAccounts)->Unit(benchmark::kMillisecond);

void BM_Load10kAccounts(benchmark::State& state) {
  TFreeBase db;
  db.SetFileName(Fixture::Get().path);
  db.SetOpenFlag(TFBOpenFlag::ReadOnly);  // closing skips the save
  for (auto _ : state) {
    db.SetActive(true);
    if (db.LastError() != 0) state.SkipWithError("load failed");
    state.PauseTiming();
    db.SetActive(false);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Load10kAccounts)->Unit(benchmark::kMillisecond);

void BM_GetUser10kAccounts(benchmark::State& state) {
  auto db = OpenDatabase(TFBOpenFlag::ReadOnly);
  const bool count = state.range(0) != 0;
  int i = 0;
  for (auto _ : state) {
    // Spread over the whole list: on average half of it is searched.
    auto account = GetUser(*db, Login(i), kKey, count);
    benchmark::DoNotOptimize(account.get());
    i = (i + 7919) % kAccounts;
  }
}
BENCHMARK(BM_GetUser10kAccounts)->ArgName("count_login")->Arg(0)->Arg(1);

void BM_GetUserLastAccount(benchmark::State& state) {
  auto db = OpenDatabase(TFBOpenFlag::ReadOnly);
  for (auto _ : state) {
    auto account = GetUser(*db, Login(kAccounts - 1), kKey, false);
    benchmark::DoNotOptimize(account.get());
  }
}
BENCHMARK(BM_GetUserLastAccount);

// 100,000 accounts in memory (no file is read or written).
TFreeBase& HundredThousand() {
  static TFreeBase* db = [] {
    auto* made = new TFreeBase;
    made->SetFileName(Fixture::Get().folder + "/100k.db");
    made->SetOpenFlag(TFBOpenFlag::ReadOnly);  // never saved
    made->SetActive(true);
    for (int i = 0; i < 100000; ++i) {
      std::string key = std::string("\\Servers\\") + kKey + "\\Users\\" + Login(i) + "\\";
      made->WriteString(key + "LogInName", Login(i));
      made->WriteString(key + "LogInPassWord", "password" + std::to_string(i));
      made->WriteInteger(key + "Priviliges", 0);
    }
    return made;
  }();
  return *db;
}

// Arg 0: the first account added, arg 1: the last (the 100,000th).
void BM_GetUser100kAccounts(benchmark::State& state) {
  TFreeBase& db = HundredThousand();
  const std::string login = Login(state.range(0) == 0 ? 0 : 99999);
  for (auto _ : state) {
    auto account = GetUser(db, login, kKey, false);
    if (!account) state.SkipWithError("no account");
    benchmark::DoNotOptimize(account.get());
  }
}
BENCHMARK(BM_GetUser100kAccounts)->ArgName("last")->Arg(0)->Arg(1);

// WriteUser of one of 10,000 accounts as its caller (a listener holding
// the player and channel locks) sees it: arg 0 saves on the caller's thread
// (no writer thread), arg 1 hands the save to the writer thread.
void BM_WriteUserCaller10kAccounts(benchmark::State& state) {
  auto db = OpenDatabase();
  if (state.range(0) != 0) db->StartBackgroundSaves();
  auto account = GetUser(*db, Login(kAccounts / 2), kKey, false);
  for (auto _ : state) {
    if (!WriteUser(*db, *account, kKey)) state.SkipWithError("write failed");
  }
  db->StopBackgroundSaves();
}
BENCHMARK(BM_WriteUserCaller10kAccounts)
    ->ArgName("writer_thread")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace halvane
