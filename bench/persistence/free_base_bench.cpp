// The database with 10,000 accounts of one server (about 90,000 entries):
// a whole save (image, write, fsync, rename), the image alone, a whole load
// (read and parse), the parse alone, and account lookups, which search the
// user list linearly.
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

}  // namespace
}  // namespace halvane
