/*
 * Exercises TFreeBase end to end against real files in a temporary folder: activation on missing,
 * valid and broken files, saves and how they fail, path lookup and tree edits. Files are built
 * byte by byte with FBImage, written with WriteFile and read back with ReadFile, and trees are
 * compared as text through Dump. The Db helper pairs a database with the list of codes its OnError
 * handler received, so a test can check both LastError and what was reported. Direct tree calls
 * such as FindEntry, Root and the ...Locked methods run under a TFreeBaseLock, while the plain
 * Read and Write calls are made without one.
 */
#include "persistence/free_base.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "fb_dump.h"
#include "fb_image.h"
#include "support/temp_dir.h"

namespace halvane {
namespace {

using testing::Dump;
using testing::FBImage;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// Copies raw image bytes into a string so they can be compared with, and written like, file
// contents.
std::string AsString(const std::vector<uint8_t>& bytes) {
  return {bytes.begin(), bytes.end()};
}

bool Exists(const std::string& path) {
  return std::filesystem::exists(path);
}

// A database on `path` with its OnError calls recorded.
class Db {
 public:
  // Name and flag are set before activation, since both are ignored once the database is active
  // (see SettingTheSameStateAndSavingInactive).
  explicit Db(const std::string& path, TFBOpenFlag flag = TFBOpenFlag::ReadWrite) {
    db.SetFileName(path);
    db.SetOpenFlag(flag);
    // The handler captures this, so codes land in this object's errors, and it checks that the
    // reporting sender is the wrapped database.
    db.OnError = [this](TFreeBase& sender, int& code) {
      EXPECT_EQ(&sender, &db);
      errors.push_back(code);
    };
  }
  std::vector<int> errors;  // outlives db, whose destructor may still report
  TFreeBase db;
};

// Each case starts from a fresh path and checks the whole outcome of one SetActive(true): the
// code, whether the database became active, the OnError calls and whether the file exists
// afterwards.
TEST(FreeBase, ActivationOutcomes) {
  TempDir dir;
  // The smallest valid image, a header with root name "db" and flags 0 closed by two End calls;
  // the broken cases below are cut or patched from it.
  const std::string good = AsString(FBImage().Header("db", 0).End().End().bytes);
  struct Case {
    const char* what;
    TFBOpenFlag flag;
    const char* file;     // nullptr: missing; "<dir>": the folder itself
    std::string content;  // written when `file` names a file
    int error;
    bool file_after;  // the file exists after activation
  };
  // Code 5 here is what FailedActivationNamesItsCause names kFBCorruptFile. A missing file
  // activates in all three modes, but only CreateNotExists puts it on disk; an existing empty file
  // is still rejected under CreateNotExists rather than recreated. The patches replace the first
  // four bytes, or the byte at index 6.
  const Case cases[] = {
      {"missing, ReadWrite", TFBOpenFlag::ReadWrite, nullptr, "", 0, false},
      {"missing, ReadOnly", TFBOpenFlag::ReadOnly, nullptr, "", 0, false},
      {"missing, CreateNotExists", TFBOpenFlag::CreateNotExists, nullptr, "", 0, true},
      {"valid file, ReadOnly", TFBOpenFlag::ReadOnly, "f.db", good, 0, true},
      {"8 bytes", TFBOpenFlag::ReadWrite, "f.db", good.substr(0, 8), 5, true},
      {"empty file", TFBOpenFlag::CreateNotExists, "f.db", "", 5, true},
      {"wrong magic", TFBOpenFlag::ReadWrite, "f.db", "XRFB" + good.substr(4), 5, true},
      {"version 2", TFBOpenFlag::ReadWrite, "f.db", good.substr(0, 6) + '\2' + good.substr(7), 5,
       true},
      {"a folder", TFBOpenFlag::ReadWrite, "<dir>", "", 5, true},
  };
  for (const Case& c : cases) {
    std::string path = dir.File("case.db");
    // Leftovers of the previous case are removed, so a case without a file really starts without
    // one.
    std::filesystem::remove(path);
    // "<dir>" points the database at the temporary folder itself, which exists but cannot be read
    // as a file.
    if (c.file && std::string(c.file) == "<dir>") {
      path = dir.Path();
    } else if (c.file) {
      WriteFile(path, c.content);
    }
    Db d(path, c.flag);
    d.db.SetActive(true);
    EXPECT_EQ(d.db.LastError(), c.error) << c.what;
    EXPECT_EQ(d.db.Active(), c.error == 0) << c.what;
    // A failure reaches OnError exactly once, with the same code as LastError; a success reports
    // nothing.
    EXPECT_EQ(d.errors, c.error ? std::vector<int>{c.error} : std::vector<int>{}) << c.what;
    EXPECT_EQ(Exists(path), c.file_after) << c.what;
    // After a failed activation nothing is loaded: the size reads 0, and even a Root lookup, which
    // otherwise answers the root for any name, finds nothing.
    if (c.error) {
      EXPECT_EQ(d.db.CurrentFileSize(), 0) << c.what;
      TFreeBaseLock lock(d.db);
      EXPECT_EQ(d.db.FindEntry("x", TFBEntryType::Root), nullptr) << c.what;
    }
  }
}

// Both failures come before any file is read: an empty name gives kFBNoFileName, and
// CreateNotExists inside a folder that does not exist gives kFBCreateFailed.
TEST(FreeBase, ActivationWithoutFileNameOrFolder) {
  Db unnamed("");
  unnamed.db.SetActive(true);
  EXPECT_EQ(unnamed.db.LastError(), kFBNoFileName);
  EXPECT_FALSE(unnamed.db.Active());

  TempDir dir;
  Db nowhere(dir.File("missing/server.db"), TFBOpenFlag::CreateNotExists);
  nowhere.db.SetActive(true);
  EXPECT_EQ(nowhere.db.LastError(), kFBCreateFailed);
  EXPECT_FALSE(nowhere.db.Active());
  EXPECT_EQ(nowhere.errors, std::vector<int>{kFBCreateFailed});
}

TEST(FreeBase, SettingTheSameStateAndSavingInactive) {
  TempDir dir;
  Db d(dir.File("server.db"));
  // Deactivating an inactive database is refused with kFBAlreadyInState, and a Save while inactive
  // writes no file.
  d.db.SetActive(false);
  EXPECT_EQ(d.db.LastError(), kFBAlreadyInState);
  d.db.Save();
  EXPECT_EQ(d.db.LastError(), kFBNotActive);
  EXPECT_FALSE(Exists(dir.File("server.db")));

  d.db.SetActive(true);
  ASSERT_EQ(d.db.LastError(), 0);
  d.db.SetActive(true);
  EXPECT_EQ(d.db.LastError(), kFBAlreadyInState);
  EXPECT_TRUE(d.db.Active());
  // The recorded codes show kFBAlreadyInState is 1 and kFBNotActive is 6, and that the successful
  // activation in between reported nothing.
  EXPECT_EQ(d.errors, (std::vector<int>{1, 6, 1}));

  // File name and open flag are fixed while active.
  d.db.SetFileName(dir.File("other.db"));
  d.db.SetOpenFlag(TFBOpenFlag::ReadOnly);
  EXPECT_EQ(d.db.FileName(), dir.File("server.db"));
  EXPECT_EQ(d.db.OpenFlag(), TFBOpenFlag::ReadWrite);
}

TEST(FreeBase, CreateNotExistsThenSaveGivesThe66ByteEmptyDatabase) {
  TempDir dir;
  const std::string path = dir.File("server.db");
  // A manual clock makes both header times predictable, so the saved bytes can be compared with an
  // image built in advance.
  TManualClock clock;
  Db d(path, TFBOpenFlag::CreateNotExists);
  d.db.SetClock(clock);
  d.db.SetActive(true);
  ASSERT_EQ(d.db.LastError(), 0);
  // A new database gets this root name, and its size stays 0 until the first save writes the file.
  EXPECT_EQ(d.db.RootName(), "unbenannt");
  EXPECT_EQ(d.db.CurrentFileSize(), 0);  // not saved yet
  const double created = d.db.Header().Created;
  EXPECT_EQ(created, clock.WallDateTime());  // the database's clock dates it

  // The file is there at once, and another process could open it already.
  {
    // A second, read-only instance opens the file that CreateNotExists already made; its root has
    // no children.
    TFreeBase other;
    other.SetFileName(path);
    other.SetOpenFlag(TFBOpenFlag::ReadOnly);
    other.SetActive(true);
    EXPECT_EQ(other.LastError(), 0);
    TFreeBaseLock lock(other);
    EXPECT_EQ(other.Root()->FirstChild(), nullptr);
  }

  // The 90,000 ms on the clock become the 90 s between the Created and Saved times checked below.
  clock.AdvanceMs(90'000);
  d.db.Save();
  EXPECT_EQ(d.db.LastError(), 0);
  const std::string bytes = ReadFile(path);
  // The empty database is exactly the image built below: the header with "unbenannt" and two End
  // markers, 66 bytes in all.
  ASSERT_EQ(bytes.size(), 66u);
  EXPECT_EQ(d.db.CurrentFileSize(), 66);
  // Every byte is known in advance: the save time is the clock's too.
  FBImage expected;
  expected.Header("unbenannt", 0, created, clock.WallDateTime()).End().End();
  EXPECT_EQ(bytes, AsString(expected.bytes));
  EXPECT_EQ(SecondsBetween(created, d.db.Header().Saved), 90u);

  // Deactivating saves and drops the size to 0; reactivating loads the file back, so the size
  // returns to 66.
  d.db.SetActive(false);
  EXPECT_EQ(d.db.LastError(), 0);
  EXPECT_EQ(d.db.CurrentFileSize(), 0);
  d.db.SetActive(true);
  EXPECT_EQ(d.db.Header().Created, created);  // kept across saves
  EXPECT_EQ(d.db.CurrentFileSize(), 66);
}

// Under ReadWrite a missing file stays missing after activation; the first Save creates it.
TEST(FreeBase, ReadWriteOnMissingFileWritesAtFirstSave) {
  TempDir dir;
  const std::string path = dir.File("server.db");
  Db d(path);
  d.db.SetActive(true);
  ASSERT_EQ(d.db.LastError(), 0);
  EXPECT_FALSE(Exists(path));
  // The plain WriteInteger is called without a TFreeBaseLock, unlike the ...Locked variants used
  // under one elsewhere.
  EXPECT_TRUE(d.db.WriteInteger("a", 1));
  d.db.Save();
  EXPECT_EQ(d.db.LastError(), 0);
  // After a save, CurrentFileSize equals the byte count on disk.
  EXPECT_EQ(static_cast<int64_t>(ReadFile(path).size()), d.db.CurrentFileSize());
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // it holds passwords
  // The save goes through path + ".tmp", which must be gone once the save has succeeded.
  EXPECT_FALSE(Exists(path + ".tmp"));
}

TEST(FreeBase, ReadOnlyLoadsButNeverSaves) {
  TempDir dir;
  const std::string path = dir.File("server.db");
  const std::string original =
      AsString(FBImage().Header("db", 0).Entry(2, "x").U32(7).End().End().bytes);
  WriteFile(path, original);
  Db d(path, TFBOpenFlag::ReadOnly);
  d.db.SetActive(true);
  ASSERT_EQ(d.db.LastError(), 0);
  EXPECT_EQ(d.db.ReadInteger("x", 0), 7);
  // The write succeeds in memory even under ReadOnly; only the saves fail, with kFBSaveFailed,
  // recorded as code 4 both times.
  EXPECT_TRUE(d.db.WriteInteger("x", 8));
  d.db.Save();
  EXPECT_EQ(d.db.LastError(), kFBSaveFailed);
  d.db.SetActive(false);  // deactivation saves, and fails the same way
  EXPECT_EQ(d.db.LastError(), kFBSaveFailed);
  EXPECT_FALSE(d.db.Active());
  EXPECT_EQ(d.errors, (std::vector<int>{4, 4}));
  // The file on disk keeps its original bytes, with x still 7.
  EXPECT_EQ(ReadFile(path), original);
}

// Every entry kind, flags and nesting (the caller sets a root name longer
// than the file holds).
void BuildSampleTree(TFreeBase& db) REQUIRES(db.Mutex()) {
  // Flags are set on the root, a node and a binary so the round trip shows they are kept; the
  // four-byte string with a zero and a 0xFF byte checks that every byte survives.
  db.Root()->SetEntryFlags(0x11223344);
  ASSERT_TRUE(db.WriteIntegerLocked("Servers\\k\\Users\\admin\\Priviliges", 9));
  ASSERT_TRUE(db.WriteStringLocked("Servers\\k\\Users\\admin\\LogInName", "admin"));
  ASSERT_TRUE(db.WriteStringLocked("Servers\\k\\Users\\admin\\Bytes", std::string("a\0b\xff", 4)));
  ASSERT_TRUE(db.WriteFloatLocked("Servers\\k\\Users\\admin\\Created", 45000.5));
  ASSERT_TRUE(db.WriteIntegerLocked("Servers\\k\\Negative", -123456789));
  ASSERT_TRUE(db.WriteStringLocked("Servers\\k\\Empty", ""));
  db.CreateNode("Servers\\k\\Channels");  // an empty node
  // GetEntry with true creates the entry when absent, and the result is cast to the type asked
  // for.
  auto* blob = static_cast<TFBBinary*>(db.GetEntry("Blob", TFBEntryType::Binary, true));
  const uint8_t data[] = {0, 1, 2, 0xFE, 0xFF};
  blob->SetData(data);
  blob->SetEntryFlags(0x80000001);
  auto* wide = static_cast<TFBWideString*>(db.GetEntry("Wide", TFBEntryType::WideString, true));
  const uint8_t payload[] = {'h', 0, 'i', 0};
  wide->SetPayload(payload);
  db.FindEntry("Servers", TFBEntryType::Node)->SetEntryFlags(7);
  // A binary entry with no data must be written and loaded back as well.
  ASSERT_TRUE(db.GetEntry("EmptyBlob", TFBEntryType::Binary, true));
}

TEST(FreeBase, SavedTreeReadsBackTheSame) {
  TempDir dir;
  const std::string path = dir.File("server.db");
  std::string before;
  {
    Db d(path, TFBOpenFlag::CreateNotExists);
    d.db.SetActive(true);
    d.db.SetRootName(std::string(40, 'R'));
    {
      TFreeBaseLock lock(d.db);
      BuildSampleTree(d.db);
      before = Dump(*d.db.Root());
    }
    EXPECT_EQ(d.db.RootName(), std::string(40, 'R'));  // cut only in the file
    d.db.SetActive(false);
    ASSERT_EQ(d.db.LastError(), 0);
  }
  Db d(path);
  d.db.SetActive(true);
  ASSERT_EQ(d.db.LastError(), 0);
  // Reloading yields only the first 31 characters, so the file keeps at most 31 bytes of the root
  // name.
  EXPECT_EQ(d.db.RootName(), std::string(31, 'R'));
  // Path components are matched without regard to letter case.
  EXPECT_EQ(d.db.ReadFloat("servers\\K\\users\\ADMIN\\created", 0), 45000.5);
  EXPECT_EQ(d.db.ReadInteger("Servers\\k\\Negative", 0), -123456789);
  EXPECT_EQ(d.db.ReadString("Servers\\k\\Users\\admin\\Bytes", ""), std::string("a\0b\xff", 4));
  EXPECT_EQ(d.db.CurrentFileSize(), static_cast<int64_t>(ReadFile(path).size()));
  TFreeBaseLock lock(d.db);
  // Apart from the shortened root name, the reloaded tree dumps exactly like the one that was
  // built.
  before.replace(before.find(std::string(40, 'R')), 40, std::string(31, 'R'));
  EXPECT_EQ(Dump(*d.db.Root()), before);
}

TEST(FreeBase, PathsResolveAsDocumented) {
  TempDir dir;
  Db d(dir.File("server.db"));
  d.db.SetActive(true);
  TFreeBaseLock lock(d.db);
  // Writing A\B\C creates the nodes A and B on the way.
  ASSERT_TRUE(d.db.WriteStringLocked("A\\B\\C", "value"));
  EXPECT_NE(d.db.FindEntry("A", TFBEntryType::Node), nullptr);
  EXPECT_NE(d.db.FindEntry("A\\B", TFBEntryType::Node), nullptr);

  struct Case {
    const char* path;
    const char* expected;
  };
  // The third path is \\A\\\B\C, and runs of separators are skipped. A trailing separator, an
  // empty path or separators alone name no value, and A\B is a node, so string reads there answer
  // the default.
  const Case reads[] = {
      {"A\\B\\C", "value"},     {"a\\b\\c", "value"}, {"\\\\A\\\\\\B\\C", "value"},
      {"A\\B\\C\\", "default"}, {"", "default"},      {"\\\\", "default"},
      {"A\\C", "default"},      {"A\\B", "default"},  {"B\\C", "default"},
  };
  for (const Case& c : reads) {
    EXPECT_EQ(d.db.ReadStringLocked(c.path, "default"), c.expected) << c.path;
  }
  EXPECT_EQ(d.db.ReadIntegerLocked("A\\B\\C", -5), -5);  // no integer C
  // Writes to a path whose last component is empty are refused and return false.
  EXPECT_FALSE(d.db.WriteStringLocked("", "x"));
  EXPECT_FALSE(d.db.WriteIntegerLocked("A\\", 1));
  EXPECT_FALSE(d.db.WriteFloatLocked("\\\\", 1));
  // A Root lookup ignores the name and answers the root.
  EXPECT_EQ(d.db.FindEntry("anything", TFBEntryType::Root), d.db.Root());

  // An integer and a string of one name are two entries; each read finds its own.
  ASSERT_TRUE(d.db.WriteIntegerLocked("a\\b\\c", 42));
  EXPECT_EQ(d.db.ReadStringLocked("A\\B\\C", ""), "value");
  EXPECT_EQ(d.db.ReadIntegerLocked("A\\B\\C", 0), 42);
  // B now holds exactly two children in append order: the string C, still named as first written,
  // then the integer.
  auto* b = static_cast<TFBContainer*>(d.db.FindEntry("A\\B", TFBEntryType::Node));
  ASSERT_NE(b->FirstChild(), nullptr);
  EXPECT_EQ(b->FirstChild()->Name(), "C");  // the first spelling is kept
  ASSERT_NE(b->FirstChild()->Next(), nullptr);
  EXPECT_EQ(b->FirstChild()->Next()->EntryType(), TFBEntryType::Integer);
  EXPECT_EQ(b->FirstChild()->Next()->Next(), nullptr);

  // A value named like a node does not stand in for the node.
  ASSERT_TRUE(d.db.WriteIntegerLocked("X", 1));
  // X is an integer, so X\Y finds no node and reads the default; writing X\Y then makes a node X
  // beside the integer, which keeps its value.
  EXPECT_EQ(d.db.ReadIntegerLocked("X\\Y", 9), 9);
  EXPECT_TRUE(d.db.WriteIntegerLocked("X\\Y", 2));
  EXPECT_EQ(d.db.ReadIntegerLocked("X", 0), 1);
  EXPECT_EQ(d.db.ReadIntegerLocked("x\\y", 0), 2);
}

TEST(FreeBase, PathDepthIsBoundedLikeTheFile) {
  TempDir dir;
  const std::string path = dir.File("server.db");
  std::string deepest;
  // The loop adds kFBMaxDepth - 1 components "n" and "v" completes kFBMaxDepth; with a limit of 3
  // the path would be n\n\v.
  for (size_t i = 1; i < kFBMaxDepth; ++i) deepest += "n\\";
  deepest += "v";  // kFBMaxDepth components
  {
    Db d(path);
    d.db.SetActive(true);
    EXPECT_TRUE(d.db.WriteInteger(deepest, 1));
    // One component more is refused, and the refused write leaves no entry behind.
    EXPECT_FALSE(d.db.WriteInteger("n\\" + deepest, 1));
    {
      TFreeBaseLock lock(d.db);
      EXPECT_EQ(d.db.FindEntry("n\\" + deepest, TFBEntryType::Integer), nullptr);
    }
    d.db.Save();
    EXPECT_EQ(d.db.LastError(), 0);
  }
  // The deepest allowed path also survives a save and reload, so the loader accepts the same
  // depth.
  Db d(path);
  d.db.SetActive(true);
  ASSERT_EQ(d.db.LastError(), 0);
  EXPECT_EQ(d.db.ReadInteger(deepest, 0), 1);
}

TEST(FreeBase, InactiveDatabaseAnswersDefaults) {
  // A database never activated answers every read with the given default and refuses writes.
  TFreeBase db;
  EXPECT_EQ(db.ReadInteger("a", 3), 3);
  EXPECT_EQ(db.ReadString("a", "d"), "d");
  EXPECT_EQ(db.ReadFloat("a", 1.5), 1.5);
  EXPECT_FALSE(db.WriteInteger("a", 1));
  {
    TFreeBaseLock lock(db);
    EXPECT_EQ(db.FindEntry("a", TFBEntryType::Root), nullptr);
    EXPECT_EQ(db.CreateNode("a"), nullptr);
  }
  // SetRootName has no effect without a loaded tree.
  db.SetRootName("ignored");
  EXPECT_EQ(db.RootName(), "");
  EXPECT_EQ(db.LastError(), 0);  // path operations never touch it
}

TEST(FreeBase, DeleteEntryUnlinksAndFreesSubtrees) {
  TempDir dir;
  Db d(dir.File("server.db"));
  d.db.SetActive(true);
  TFreeBaseLock lock(d.db);
  // Three sibling nodes under N each hold a value v, so every delete below frees a subtree, not a
  // single leaf.
  for (const char* name : {"first", "middle", "last"}) {
    ASSERT_TRUE(d.db.WriteIntegerLocked(std::string("N\\") + name + "\\v", 1));
  }
  auto* n = static_cast<TFBContainer*>(d.db.FindEntry("N", TFBEntryType::Node));
  TFBEntry* first = d.db.FindEntry("N\\first", TFBEntryType::Node);
  TFBEntry* middle = d.db.FindEntry("N\\middle", TFBEntryType::Node);
  TFBEntry* last = d.db.FindEntry("N\\last", TFBEntryType::Node);
  EXPECT_EQ(first->Previous(), n);  // the first child points back at its container
  EXPECT_EQ(middle->Previous(), first);

  // Deleting the middle child links its neighbours directly; deleting the first makes the next
  // child the container's first and points its Previous at the container.
  d.db.DeleteEntry(middle);
  EXPECT_EQ(first->Next(), last);
  EXPECT_EQ(last->Previous(), first);
  d.db.DeleteEntry(first);
  EXPECT_EQ(n->FirstChild(), last);
  EXPECT_EQ(last->Previous(), n);
  // After the last child goes, both ends of the list are null, and the next append must set them
  // again.
  d.db.DeleteEntry(last);
  EXPECT_EQ(n->FirstChild(), nullptr);
  EXPECT_EQ(n->LastChild(), nullptr);
  EXPECT_TRUE(d.db.WriteIntegerLocked("N\\again", 1));  // appending still works
  EXPECT_EQ(n->FirstChild(), n->LastChild());

  // The root and entries of another tree are not this call's to free.
  d.db.DeleteEntry(d.db.Root());
  // An entry of another TFBRoot stays in its own list, and the database's tree is untouched, as
  // the final read shows.
  TFBRoot foreign;
  TFBEntry* stranger = foreign.Append(std::make_unique<TFBInteger>("s"));
  d.db.DeleteEntry(stranger);
  EXPECT_EQ(foreign.FirstChild(), stranger);
  EXPECT_EQ(d.db.ReadIntegerLocked("N\\again", 0), 1);
}

// A byte-exact file made from the format table loads, and saving it writes
// the same bytes again, save time aside. The float with more precision than a
// double is written back untouched.
TEST(FreeBase, HandMadeFileLoadsAndSavesByteForByte) {
  // Entry takes a type number, a name and optional flags; the reads below show 1 is a node, 2 an
  // integer, 3 a string, 4 binary, 5 a float and 6 a wide string.
  FBImage image;
  image.Header("Halvane db", 0x01020304, 40000.25, 45000.5);
  image.Entry(1, "Servers", 7).Entry(1, "server_cfg Default").Entry(1, "Users");
  image.Entry(1, "admin");
  image.Entry(3, "LogInName").U32(5).Text("admin");
  image.Entry(2, "Priviliges").U32(9);
  // 0xFFFFFFFE read as a signed 32-bit integer is -2.
  image.Entry(2, "Negative").U32(0xFFFFFFFE);
  image.Entry(5, "Created").U32(0).U16(0x8000).U16(0xAFC8).U16(0x400E);  // 45000.5
  image.Entry(5, "Precise").U32(1).U16(0x8000).U16(0xAFC8).U16(0x400E);  // 45000.5 + 2^-48
  image.Entry(3, "Empty").U32(0);
  image.End().End().End().End();  // admin, Users, server_cfg Default, Servers
  // Binary and wide payloads carry a 32-bit length before their bytes.
  image.Entry(4, "Blob", 0x80000000).U32(3).U8(0).U8(0xFF).U8(7);
  image.Entry(6, "Wide").U32(4).Text(std::string("h\0i\0", 4));
  // An unnamed binary of length 0 checks that an empty name loads and saves.
  image.Entry(4, "").U32(0);
  image.End().End();

  TempDir dir;
  const std::string path = dir.File("server.db");
  WriteFile(path, AsString(image.bytes));
  Db d(path);
  d.db.SetActive(true);
  ASSERT_EQ(d.db.LastError(), 0);
  EXPECT_EQ(d.db.CurrentFileSize(), static_cast<int64_t>(image.bytes.size()));
  EXPECT_EQ(d.db.RootName(), "Halvane db");
  EXPECT_EQ(d.db.Header().Created, 40000.25);
  EXPECT_EQ(d.db.Header().Saved, 45000.5);
  {
    TFreeBaseLock lock(d.db);
    EXPECT_EQ(d.db.Root()->EntryFlags(), 0x01020304u);
    // The leading and trailing separators are skipped, so this prefix plus a name reaches the
    // admin values.
    const std::string admin = "\\Servers\\server_cfg Default\\Users\\admin\\";
    EXPECT_EQ(d.db.ReadStringLocked(admin + "LogInName", ""), "admin");
    EXPECT_EQ(d.db.ReadIntegerLocked(admin + "Priviliges", 0), 9);
    EXPECT_EQ(d.db.ReadIntegerLocked(admin + "Negative", 0), -2);
    EXPECT_EQ(d.db.ReadFloatLocked(admin + "Created", 0), 45000.5);
    EXPECT_EQ(d.db.ReadFloatLocked(admin + "Precise", 0), 45000.5);  // nearest double
    EXPECT_EQ(d.db.ReadStringLocked(admin + "Empty", "x"), "");
    EXPECT_EQ(d.db.FindEntry("Servers", TFBEntryType::Node)->EntryFlags(), 7u);
    auto* blob = static_cast<TFBBinary*>(d.db.FindEntry("blob", TFBEntryType::Binary));
    ASSERT_NE(blob, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(blob->Data().begin(), blob->Data().end()),
              (std::vector<uint8_t>{0, 0xFF, 7}));
    EXPECT_EQ(blob->EntryFlags(), 0x80000000u);
    auto* wide = static_cast<TFBWideString*>(d.db.FindEntry("Wide", TFBEntryType::WideString));
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(wide->Payload().size(), 4u);
  }
  d.db.Save();
  ASSERT_EQ(d.db.LastError(), 0);
  const std::string saved = ReadFile(path);
  const std::string expected = AsString(image.bytes);
  ASSERT_EQ(saved.size(), expected.size());
  // The first 18 bytes and everything from byte 26 on must match; bytes 18 to 25 hold the save
  // time, which each save renews.
  EXPECT_EQ(saved.substr(0, 18), expected.substr(0, 18));
  EXPECT_NE(saved.substr(18, 8), expected.substr(18, 8));  // the new save time
  EXPECT_EQ(saved.substr(26), expected.substr(26));
}

// The disk fails half-way through the temporary file: the previous database
// stays as it was and loadable, and no temporary file is left behind.
TEST(FreeBase, InterruptedSaveLeavesThePreviousFile) {
  TempDir dir;
  const std::string path = dir.File("server.db");
  {
    Db d(path);
    d.db.SetActive(true);
    d.db.WriteString("Servers\\k\\Users\\admin\\LogInPassWord", "old");
    d.db.SetActive(false);
    ASSERT_EQ(d.db.LastError(), 0);
  }
  const std::string previous = ReadFile(path);

  Db d(path);
  d.db.SetActive(true);
  // 6000 accounts make the file large enough that the save needs several write calls.
  for (int i = 0; i < 6000; ++i) {
    d.db.WriteString("Servers\\k\\Users\\user" + std::to_string(i) + "\\LogInPassWord", "pw");
  }
  d.db.WriteString("Servers\\k\\Users\\admin\\LogInPassWord", "new");
  size_t written = 0, limit = 0;
  bool failed = false;
  // The injected write passes bytes on until exactly limit have reached the disk, trimming the
  // last call to fit, then fails every call with EIO.
  d.db.SetWriteFunction([&](int fd, const uint8_t* data, size_t size) -> ssize_t {
    if (written >= limit) {
      failed = true;
      errno = EIO;
      return -1;
    }
    size_t n = std::min(size, limit - written);
    ssize_t done = ::write(fd, data, n);
    if (done > 0) written += static_cast<size_t>(done);
    return done;
  });
  // Half of what the complete file would be.
  {
    // A second database with the same 6000 accounts but without admin is saved once to learn about
    // the full size; half of it becomes the limit.
    TempDir probe;
    TFreeBase copy;
    copy.SetFileName(probe.File("probe.db"));
    copy.SetActive(true);
    for (int i = 0; i < 6000; ++i) {
      copy.WriteString("Servers\\k\\Users\\user" + std::to_string(i) + "\\LogInPassWord", "pw");
    }
    copy.Save();
    limit = static_cast<size_t>(copy.CurrentFileSize()) / 2;
  }
  ASSERT_GT(limit, 64u * 1024);  // more than one write call reaches the disk

  d.db.Save();
  EXPECT_TRUE(failed);
  // The save stopped exactly at the limit, so part of the temporary file had been written when it
  // failed.
  EXPECT_EQ(written, limit);
  EXPECT_EQ(d.db.LastError(), kFBSaveFailed);
  EXPECT_EQ(d.db.FailureCause(),
            "cannot write the temporary file \"" + path + ".tmp\": " + std::strerror(EIO));
  EXPECT_EQ(d.errors, std::vector<int>{kFBSaveFailed});
  // A failed save leaves CurrentFileSize at the previous file's size, and OnError got one
  // kFBSaveFailed.
  EXPECT_EQ(d.db.CurrentFileSize(), static_cast<int64_t>(previous.size()));
  EXPECT_EQ(ReadFile(path), previous);
  EXPECT_FALSE(Exists(path + ".tmp"));
  EXPECT_TRUE(d.db.Active());  // the tree is still in memory

  // A fresh reader sees the password as it was before the failed save.
  TFreeBase reader;
  reader.SetFileName(path);
  reader.SetOpenFlag(TFBOpenFlag::ReadOnly);
  reader.SetActive(true);
  ASSERT_EQ(reader.LastError(), 0);
  EXPECT_EQ(reader.ReadString("Servers\\k\\Users\\admin\\LogInPassWord", ""), "old");

  // Once the disk works again, the next save goes through.
  d.db.SetWriteFunction(nullptr);
  // With the default write restored, the save succeeds and clears FailureCause.
  d.db.Save();
  EXPECT_EQ(d.db.LastError(), 0);
  EXPECT_EQ(d.db.FailureCause(), "");
  TFreeBase after;
  after.SetFileName(path);
  after.SetOpenFlag(TFBOpenFlag::ReadOnly);
  after.SetActive(true);
  EXPECT_EQ(after.ReadString("Servers\\k\\Users\\admin\\LogInPassWord", ""), "new");
}

TEST(FreeBase, ShortWritesAreCompleted) {
  TempDir dir;
  const std::string path = dir.File("server.db");
  Db d(path);
  d.db.SetActive(true);
  // The 1000-byte value alone needs at least 143 writes of 7 bytes, hence more than 100 calls.
  d.db.WriteString("a\\b", std::string(1000, 'x'));
  int calls = 0;
  d.db.SetWriteFunction([&](int fd, const uint8_t* data, size_t size) -> ssize_t {
    ++calls;
    return ::write(fd, data, std::min<size_t>(size, 7));  // a slow pipe-like device
  });
  d.db.Save();
  EXPECT_EQ(d.db.LastError(), 0);
  EXPECT_GT(calls, 100);
  Db check(path, TFBOpenFlag::ReadOnly);
  check.db.SetActive(true);
  // The reading path differs in case from the written one.
  EXPECT_EQ(check.db.ReadString("A\\B", ""), std::string(1000, 'x'));
}

TEST(FreeBase, SaveFailsWhenTheFolderIsGone) {
  TempDir dir;
  const std::string folder = dir.File("data");
  std::filesystem::create_directory(folder);
  // Under ReadWrite the missing file is not created at activation, so the folder is still empty
  // and can be removed, and the save then has nowhere to create path.tmp.
  Db d(folder + "/server.db");
  d.db.SetActive(true);
  std::filesystem::remove(folder);
  d.db.Save();
  EXPECT_EQ(d.db.LastError(), kFBSaveFailed);
  // Nothing was ever saved, so the size stays 0.
  EXPECT_EQ(d.db.CurrentFileSize(), 0);
  EXPECT_EQ(d.db.FailureCause(), "cannot create the temporary file \"" + folder +
                                     "/server.db.tmp\" in the folder \"" + folder +
                                     "\": " + std::strerror(ENOENT));
}

// The save replaces the file through a new one; the operator's mode and the
// file's owner (where the process may keep it) stay.
TEST(FreeBase, SaveKeepsTheModeAndOwnerOfTheFileItReplaces) {
  TempDir dir;
  const std::string path = dir.File("server.db");
  {
    // Activating and deactivating once writes the initial file, which then gets mode 0640.
    Db d(path);
    d.db.SetActive(true);
    d.db.SetActive(false);
  }
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  // Ownership can only be changed, and so checked, when running as root; the mode is checked in
  // every case.
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  }
  Db d(path);
  d.db.SetActive(true);
  d.db.WriteInteger("a", 1);
  d.db.Save();
  ASSERT_EQ(d.db.LastError(), 0);
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask 07777 keeps the setuid, setgid and sticky bits too, so the whole mode must match.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  if (root) {  // only a privileged process may give a file to another owner
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
  }
}

// A file that cannot be read or is no database says so.
TEST(FreeBase, FailedActivationNamesItsCause) {
  TempDir dir;
  // Twelve bytes that are no database header.
  WriteFile(dir.File("bad.db"), "XXXXXXXXXXXX");
  Db bad(dir.File("bad.db"));
  bad.db.SetActive(true);
  EXPECT_EQ(bad.db.LastError(), kFBCorruptFile);
  // rfind at position 0 tests that the cause starts with this text; the rest of the message is not
  // pinned here.
  EXPECT_EQ(bad.db.FailureCause().rfind("\"" + dir.File("bad.db") + "\" is no valid database: ", 0),
            0u)
      << bad.db.FailureCause();
  // Reading the folder itself fails with EISDIR, yet LastError is kFBCorruptFile here too.
  Db folder(dir.Path());
  folder.db.SetActive(true);
  EXPECT_EQ(folder.db.LastError(), kFBCorruptFile);
  EXPECT_EQ(folder.db.FailureCause(),
            "cannot read \"" + dir.Path() + "\": " + std::strerror(EISDIR));
}

}  // namespace
}  // namespace halvane

namespace halvane {
namespace {

// Long child lists are looked up through an index: it must answer what the
// scan of the list answers, through appends, deletions and duplicates.
TEST(FreeBase, LookupsInLongListsAnswerTheFirstMatchInListOrder) {
  // The same checks run with 5 and with 200 children, so short and long lists must answer alike.
  for (size_t children : {size_t{5}, size_t{200}}) {
    SCOPED_TRACE(children);
    TFBRoot root;
    for (size_t i = 0; i < children; ++i) {
      root.Append(TFBEntry::Make(TFBEntryType::Node, "server_cfg S" + std::to_string(i)));
    }
    // Three children share a name up to letter case: two nodes and one integer.
    TFBEntry* first = root.Append(TFBEntry::Make(TFBEntryType::Node, "Twin"));
    TFBEntry* second = root.Append(TFBEntry::Make(TFBEntryType::Node, "TWIN"));
    TFBEntry* value = root.Append(TFBEntry::Make(TFBEntryType::Integer, "twin"));

    EXPECT_EQ(root.FindChild("server_cfg s3", TFBEntryType::Node)->Name(), "server_cfg S3");
    // Among equal names the first appended node wins; the type must match too, so the integer is
    // found only by an Integer lookup.
    EXPECT_EQ(root.FindChild("twin", TFBEntryType::Node), first);
    EXPECT_EQ(root.FindChild("Twin", TFBEntryType::Integer), value);
    EXPECT_EQ(root.FindChild("Twin", TFBEntryType::String), nullptr);
    // Names are compared whole: "server_cfg S" begins every server name here but matches none.
    EXPECT_EQ(root.FindChild("server_cfg S", TFBEntryType::Node), nullptr);

    delete first;  // unlinks itself
    EXPECT_EQ(root.FindChild("twin", TFBEntryType::Node), second);
    // A twin appended after second does not overtake it; only once second is deleted does third
    // answer.
    TFBEntry* third = root.Append(TFBEntry::Make(TFBEntryType::Node, "twin"));
    EXPECT_EQ(root.FindChild("twin", TFBEntryType::Node), second);
    delete second;
    EXPECT_EQ(root.FindChild("twin", TFBEntryType::Node), third);
    delete third;
    EXPECT_EQ(root.FindChild("twin", TFBEntryType::Node), nullptr);
    // An entry appended after the deletions is found as well.
    TFBEntry* added = root.Append(TFBEntry::Make(TFBEntryType::Node, "Late"));
    EXPECT_EQ(root.FindChild("LATE", TFBEntryType::Node), added);
  }
}

}  // namespace
}  // namespace halvane
