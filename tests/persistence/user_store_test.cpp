/*
 * Exercises AddUser, WriteUser, GetUser and DeleteUser against a TFreeBase database kept in a
 * temporary file and dated by a manual clock. Each account is a node Servers\<server
 * key>\Users\<login> holding one value per field. The fixture's helpers build those paths and look
 * entries up under the database lock. The tests show that logins match without regard to case, and
 * that a counted read bumps Logins and stamps LastChanged. They also show that each change reaches
 * the file at once, and that bad names, too-deep keys and failed saves are refused or logged.
 */
#include "persistence/user_store.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "logging/log.h"
#include "support/temp_dir.h"

namespace halvane {
namespace {

using testing::TempDir;

// Server key used by most tests; every path built by Value lies under Servers, this key, then
// Users.
constexpr char kKey[] = "server_cfg Default";

class TRecordingLog : public TLogObject {
 public:
  struct Line {
    std::string message, category;
    TLogMessageType type;
    TLogMessageDepth depth;
  };
  // Not owned: the test's vector must outlive the log, which stays installed until
  // ReleaseLogObject.
  std::vector<Line>* lines;
  explicit TRecordingLog(std::vector<Line>* out) : lines(out) {
    MessageTypes = 0xFF;
    MessageDepths = 0xFF;
  }
  void WriteLine(std::string_view m, std::string_view c, TLogMessageType t,
                 TLogMessageDepth d) override {
    lines->push_back({std::string(m), std::string(c), t, d});
  }
  // Only WriteLine records anything; opening and memory logging do nothing here.
  void Open() override {}
  void LogMemory(TLogMessageType, TLogMessageDepth, std::string_view) override {}
};

// Logins and ChannelId are nonzero on purpose, so the tests can show that AddUser stores Logins as
// 0 and GetUser leaves ChannelId at 0.
TClientObject Account(std::string_view login, std::string_view password = "pw") {
  TClientObject a;
  a.LogInName = login;
  a.LogInPassWord = password;
  a.NickName = std::string(login) + " nick";
  a.PlayerPrivileges = 9;
  a.RegisteredBy = "Server";
  a.Logins = 77;    // never stored: a rewrite resets the count
  a.ChannelId = 5;  // not an account field
  return a;
}

class UserStore : public ::testing::Test {
 protected:
  // The clock is set before activation so accounts written later are dated from it; a nonzero
  // LastError ends the test before it touches the database.
  void SetUp() override {
    db.SetClock(clock);
    db.SetFileName(path);
    db.SetActive(true);
    ASSERT_EQ(db.LastError(), 0);
  }
  // Absolute value path, e.g. Value("joe", "Logins") gives \Servers\server_cfg
  // Default\Users\joe\Logins.
  std::string Value(std::string_view login, std::string_view name) {
    return std::string("\\Servers\\") + kKey + "\\Users\\" + std::string(login) + "\\" +
           std::string(name);
  }
  // Holds the database lock for the lookup and reports only whether an entry of that type exists
  // there.
  bool Exists(const std::string& path, TFBEntryType type) {
    TFreeBaseLock lock(db);
    return db.FindEntry(path, type) != nullptr;
  }
  bool Has(std::string_view login, std::string_view name, TFBEntryType type) {
    return Exists(Value(login, name), type);
  }

  // Members are built in order, so dir exists before path asks it for a file, and db, declared
  // last, is destroyed first.
  TManualClock clock;  // the database's: it dates the accounts
  TempDir dir;
  std::string path = dir.File("server.db");
  TFreeBase db;
};

TEST_F(UserStore, AddCreatesThePathAndTheValues) {
  ASSERT_FALSE(Exists("Servers", TFBEntryType::Node));
  ASSERT_TRUE(AddUser(db, Account("admin"), kKey));
  EXPECT_EQ(db.ReadString(Value("admin", "LogInName"), ""), "admin");
  EXPECT_EQ(db.ReadString(Value("admin", "LogInPassWord"), ""), "pw");
  EXPECT_EQ(db.ReadString(Value("admin", "NickName"), ""), "admin nick");
  EXPECT_EQ(db.ReadInteger(Value("admin", "Priviliges"), 0), 9);
  EXPECT_EQ(db.ReadString(Value("admin", "RegisteredBy"), ""), "Server");
  // The record said 77 logins, but a new account starts at 0.
  EXPECT_EQ(db.ReadInteger(Value("admin", "Logins"), -1), 0);
  const double created = db.ReadFloat(Value("admin", "Created"), 0);
  EXPECT_EQ(created, clock.WallDateTime());
  // A fresh account has a creation date but no change date.
  EXPECT_FALSE(Has("admin", "LastChanged", TFBEntryType::Float));

  // The write reached the file at once.
  TFreeBase reader;
  // A second, read-only database on the same file sees the password, so AddUser saved before
  // returning.
  reader.SetFileName(path);
  reader.SetOpenFlag(TFBOpenFlag::ReadOnly);
  reader.SetActive(true);
  EXPECT_EQ(reader.ReadString(Value("admin", "LogInPassWord"), ""), "pw");
}

TEST_F(UserStore, OneAccountPerNameInAnyCase) {
  ASSERT_TRUE(AddUser(db, Account("admin", "first"), kKey));
  EXPECT_EQ(AddUser(db, Account("ADMIN", "second"), kKey), TAccountOutcome::aoExists);
  // Path lookup ignores case too: "Admin" reaches the node stored as "admin", which still holds
  // the first password.
  EXPECT_EQ(db.ReadString(Value("Admin", "LogInPassWord"), ""), "first");
  EXPECT_EQ(db.ReadString(Value("admin", "LogInName"), ""), "admin");
  {
    TFreeBaseLock lock(db);
    auto* users = static_cast<TFBContainer*>(
        db.FindEntry(std::string("Servers\\") + kKey + "\\Users", TFBEntryType::Node));
    ASSERT_NE(users, nullptr);
    // First child equal to last child means Users holds exactly one account.
    EXPECT_EQ(users->FirstChild(), users->LastChild());
  }

  // Another server's accounts are separate.
  EXPECT_TRUE(AddUser(db, Account("admin", "other"), "server_cfg Other"));
  EXPECT_EQ(GetUser(db, "admin", kKey, false)->LogInPassWord, "first");
}

TEST_F(UserStore, WriteRewritesAndStampsLastChanged) {
  EXPECT_EQ(WriteUser(db, Account("ghost"), kKey), TAccountOutcome::aoNotFound);
  EXPECT_FALSE(Exists("Servers", TFBEntryType::Node));  // nothing created

  ASSERT_TRUE(AddUser(db, Account("joe"), kKey));
  const double created = db.ReadFloat(Value("joe", "Created"), 0);
  // Passing true counts the login, raising Logins from 0 to 1.
  ASSERT_TRUE(GetUser(db, "joe", kKey, true));  // Logins 1
  EXPECT_EQ(db.ReadInteger(Value("joe", "Logins"), 0), 1);

  // 90,000 ms on the manual clock is 90 seconds of wall time, checked below.
  clock.AdvanceMs(90'000);
  TClientObject changed = Account("JOE", "new password");
  changed.PlayerPrivileges = 4;
  ASSERT_TRUE(WriteUser(db, changed, kKey));
  // The rewrite stores the record's fields afresh, so Logins drops from 1 back to 0 while Created
  // is kept.
  EXPECT_EQ(db.ReadInteger(Value("joe", "Logins"), -1), 0);
  EXPECT_EQ(db.ReadFloat(Value("joe", "Created"), 0), created);
  const double changed_at = db.ReadFloat(Value("joe", "LastChanged"), 0);
  EXPECT_EQ(changed_at, clock.WallDateTime());
  EXPECT_EQ(SecondsBetween(created, changed_at), 90u);
  EXPECT_EQ(db.ReadString(Value("joe", "LogInPassWord"), ""), "new password");
  EXPECT_EQ(db.ReadInteger(Value("joe", "Priviliges"), 0), 4);
}

TEST_F(UserStore, GetReadsTheAccountAndCountsLogins) {
  EXPECT_EQ(GetUser(db, "nobody", kKey, true), nullptr);
  EXPECT_FALSE(Exists("Servers", TFBEntryType::Node));

  ASSERT_TRUE(AddUser(db, Account("joe"), kKey));
  // Stored values are set directly to see what GetUser returns and writes back.
  db.WriteInteger(Value("joe", "Logins"), 4);
  db.WriteString(Value("joe", "LogInPassWord"), std::string(35, 'p'));
  db.WriteFloat(Value("joe", "LastChanged"), 44000.75);

  auto joe = GetUser(db, "JOE", kKey, true);
  ASSERT_NE(joe, nullptr);
  // The returned record holds 4, the count before this login; the database now holds 5.
  EXPECT_EQ(joe->Logins, 4u);  // the value as read
  EXPECT_EQ(joe->LastChanged, 44000.75);
  EXPECT_EQ(db.ReadInteger(Value("joe", "Logins"), 0), 5);
  EXPECT_EQ(db.ReadFloat(Value("joe", "LastChanged"), 0),
            clock.WallDateTime());  // a login stamps it
  EXPECT_EQ(joe->LogInName, "joe");
  EXPECT_EQ(joe->NickName, "joe nick");
  EXPECT_EQ(joe->RegisteredBy, "Server");
  EXPECT_EQ(joe->PlayerPrivileges, 9);
  // The stored 35 characters are cut to the 29 the field holds.
  EXPECT_EQ(joe->LogInPassWord, std::string(29, 'p'));  // cut to the field
  EXPECT_EQ(joe->Created, db.ReadFloat(Value("joe", "Created"), -1));
  EXPECT_EQ(joe->ChannelId, 0u);

  // Reading with false neither counts nor stamps.
  auto again = GetUser(db, "joe", kKey, false);
  EXPECT_EQ(again->Logins, 5u);
  EXPECT_EQ(db.ReadInteger(Value("joe", "Logins"), 0), 5);  // not counted

  // Missing values read as empty and zero.
  {
    TFreeBaseLock lock(db);
    // A node without any values: the read still yields a record with empty text and zero numbers.
    db.CreateNode(std::string("Servers\\") + kKey + "\\Users\\bare");
  }
  auto bare = GetUser(db, "bare", kKey, false);
  ASSERT_NE(bare, nullptr);
  EXPECT_EQ(bare->LogInName, "");
  EXPECT_EQ(bare->Logins, 0u);
  EXPECT_EQ(bare->Created, 0);
}

// A deleted account must not come back after a crash: the delete asks for
// a save like every account write (here, without a writer thread, at once).
TEST_F(UserStore, DeleteReachesTheFileWithoutAStop) {
  ASSERT_TRUE(AddUser(db, Account("joe"), kKey));
  ASSERT_TRUE(AddUser(db, Account("ann"), kKey));
  // Opens a separate read-only database on the same file, so the answer reflects only what was
  // saved.
  auto stored = [&](const char* login) {
    TFreeBase reader;
    reader.SetFileName(path);
    reader.SetOpenFlag(TFBOpenFlag::ReadOnly);
    reader.SetActive(true);
    return GetUser(reader, login, kKey, false) != nullptr;
  };
  EXPECT_TRUE(stored("joe"));
  EXPECT_EQ(DeleteUser(db, "nobody", kKey), TAccountOutcome::aoNotFound);
  EXPECT_TRUE(DeleteUser(db, "JOE", kKey));
  EXPECT_EQ(GetUser(db, "joe", kKey, false), nullptr);
  EXPECT_FALSE(DeleteUser(db, "joe", kKey));
  // The delete is already in the file although db was never closed.
  EXPECT_FALSE(stored("joe"));
  EXPECT_TRUE(stored("ann"));
}

TEST_F(UserStore, LoginNamesThatNameNoAccount) {
  ASSERT_TRUE(AddUser(db, Account("admin"), kKey));
  // Through a backslash a name would reach into another account's node.
  EXPECT_FALSE(AddUser(db, Account("admin\\x"), kKey));
  EXPECT_FALSE(AddUser(db, Account(""), kKey));
  EXPECT_FALSE(Exists(Value("admin", "x"), TFBEntryType::Node));
  // A name with a backslash is refused rather than read as a path to one of admin's values.
  EXPECT_EQ(GetUser(db, "admin\\LogInName", kKey, false), nullptr);
  EXPECT_EQ(GetUser(db, "", kKey, false), nullptr);
  EXPECT_FALSE(DeleteUser(db, "", kKey));
  EXPECT_FALSE(WriteUser(db, Account("\\admin"), kKey));

  // A server key so deep that the account node is as deep as a file may
  // nest: its values could never be saved, so the account is refused.
  std::string deep_key = "k";
  // The key has kFBMaxDepth − 3 segments ("k" plus one per loop pass); with Servers, Users and the
  // login, the account node would sit at depth kFBMaxDepth.
  for (size_t i = 4; i < kFBMaxDepth; ++i) deep_key += "\\k";  // Servers, Users, login
  EXPECT_FALSE(AddUser(db, Account("joe"), deep_key));
  // Saving afterwards succeeds, so the refused add left nothing that could not be written.
  db.Save();
  EXPECT_EQ(db.LastError(), 0);
}

TEST_F(UserStore, AFailureIsLoggedWithItsCauseAndToldFromNoSuchAccount) {
  std::vector<TRecordingLog::Line> lines;
  InstallLogObject(std::make_unique<TRecordingLog>(&lines));
  // Reopened read-only so the save inside AddUser fails and reaches OnError, whose handler throws.
  db.SetActive(false);
  db.SetOpenFlag(TFBOpenFlag::ReadOnly);
  db.SetActive(true);
  ASSERT_EQ(db.LastError(), 0);
  db.OnError = [](TFreeBase&, int&) { throw std::runtime_error("disk gone"); };

  EXPECT_EQ(AddUser(db, Account("joe"), kKey), TAccountOutcome::aoFailed);  // its save throws
  ASSERT_EQ(lines.size(), 2u);
  // The failure is logged as two lines: a generic one, then the thrown message as its cause.
  EXPECT_EQ(lines[0].message, " Exception: Exception");
  EXPECT_EQ(lines[1].message, "cause: disk gone");
  EXPECT_EQ(lines[0].category, "USERS");
  EXPECT_EQ(lines[0].type, lmtError);
  EXPECT_EQ(lines[0].depth, lmdAll);
  // The database is left as far as the operation got.
  EXPECT_EQ(db.ReadString(Value("joe", "LogInName"), ""), "joe");
  EXPECT_EQ(GetUser(db, "joe", kKey, false)->LogInName, "joe");
  // Released before lines goes out of scope, since the log points into it.
  ReleaseLogObject();

  // A handler that throws out of the closing save still leaves it closed.
  EXPECT_THROW(db.SetActive(false), std::runtime_error);
  EXPECT_FALSE(db.Active());
}

}  // namespace
}  // namespace halvane
