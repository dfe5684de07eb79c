#include "channels/channel_store.h"

#include <gtest/gtest.h>

#include <functional>

#include "channels/channels.h"
#include "persistence/free_base.h"
#include "support/temp_dir.h"

namespace halvane {
namespace {

using testing::TempDir;

constexpr char kKey[] = "server_cfg Default";

std::unique_ptr<TChannel> Make(std::string_view name, int32_t parent, uint16_t flags = 0) {
  auto channel = std::make_unique<TChannel>();
  channel->Name = name;
  channel->Parent = parent;
  channel->Flags = flags;
  channel->Topic = std::string(name) + " topic";
  channel->Description = std::string(name) + " description";
  channel->MaxUsers = 12;
  channel->Order = 3;
  return channel;
}

class ChannelStore : public ::testing::Test {
 protected:
  void SetUp() override { Open(); }
  void Open() {
    db = std::make_unique<TFreeBase>();
    db->SetFileName(dir.File("server.db"));
    db->SetActive(true);
    ASSERT_EQ(db->LastError(), 0);
  }
  // Through the file, as a server restart would.
  void Reopen() {
    db->SetActive(false);
    ASSERT_EQ(db->LastError(), 0);
    Open();
  }
  std::string Value(int index, std::string_view name) {
    return std::string("\\Servers\\") + kKey + "\\Channels\\" + std::to_string(index) + "\\" +
           std::string(name);
  }
  bool Exists(const std::string& path, TFBEntryType type) {
    TFreeBaseLock lock(*db);
    return db->FindEntry(path, type) != nullptr;
  }
  bool Stored(int index) {
    return Exists(std::string("Servers\\") + kKey + "\\Channels\\" + std::to_string(index),
                  TFBEntryType::Node);
  }
  // "name(id)<parent id>" in list order.
  static std::string Tree(const TChannels& channels) REQUIRES(channels) {
    std::string out;
    for (const auto& c : channels.List()) {
      out += c->Name.str() + "(" + std::to_string(c->Id) + ")<" + std::to_string(c->Parent) + "> ";
    }
    return out;
  }

  TManualClock clock;  // dates new and changed channels
  TempDir dir;
  std::unique_ptr<TFreeBase> db;
};

TEST_F(ChannelStore, RegisteredTreeRoundTripsInNameOrder) {
  {
    TChannels channels(kKey, db.get());
    TChannelsLock channels_lock(channels);
    channels.AddChannel(Make("b", -1, kChannelSubChannels | kChannelModerated));
    channels.AddChannel(Make("A", -1, kChannelSubChannels));
    channels.AddChannel(Make("tmp", -1, kChannelUnregistered));
    // Asked for as unregistered, registered by its registered parent.
    channels.AddChannel(Make("x", 0, kChannelUnregistered));
    channels.SetUserPrivileges(3, "joe", 9);
    channels.SaveChannels();
  }
  struct Row {
    const char* name;
    int parent;
  };
  const Row rows[] = {{"A", -1}, {"b", -1}, {"x", 1}};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(rows[i].name);
    EXPECT_EQ(db->ReadString(Value(i, "Name"), ""), rows[i].name);
    EXPECT_EQ(db->ReadInteger(Value(i, "Parent"), 99), rows[i].parent);
    EXPECT_EQ(db->ReadInteger(Value(i, "MaxUsers"), 0), 12);
    EXPECT_EQ(db->ReadInteger(Value(i, "Order"), 0), 3);
    EXPECT_GT(db->ReadFloat(Value(i, "Created"), 0), 40000);
    EXPECT_GE(db->ReadFloat(Value(i, "LastChanged"), 0), db->ReadFloat(Value(i, "Created"), 0));
  }
  EXPECT_FALSE(Stored(3));  // "tmp" is unregistered
  EXPECT_EQ(db->ReadInteger(Value(1, "Flags"), 0), kChannelSubChannels | kChannelModerated);
  EXPECT_EQ(db->ReadString(Value(1, "_UserAttribs_\\0"), ""), "joe=9");

  Reopen();
  TChannels channels(kKey, db.get());
  TChannelsLock channels_lock(channels);
  channels.LoadChannels();
  EXPECT_EQ(Tree(channels), "A(0)<-1> b(1)<-1> x(2)<1> ");
  EXPECT_EQ(channels.FindChannel(1)->Flags, kChannelSubChannels | kChannelModerated);
  EXPECT_EQ(channels.FindChannel(1)->Topic, "b topic");
  EXPECT_EQ(channels.FindChannel(1)->Description, "b description");
  EXPECT_EQ(channels.GetUserPrivileges(2, "JOE"), 9);  // the family's privileges came back
  EXPECT_EQ(channels.DefaultChannelId(), -1);          // stored channels, so no default is made
}

TEST_F(ChannelStore, RegisteredSubchannelOfAnUnregisteredParentBecomesTopLevel) {
  TChannels channels(kKey, db.get());
  TChannelsLock channels_lock(channels);
  channels.AddChannel(Make("A", -1, kChannelSubChannels));
  channels.AddChannel(Make("P", -1, kChannelSubChannels));
  channels.AddChannel(Make("c", 1));
  channels.AddChannel(Make("a-child", 0));
  channels.FindChannel(1)->Flags |= kChannelUnregistered;  // a later flag change
  channels.SaveChannels();
  // Not the index of "A", the registered top-level channel stored before it.
  EXPECT_EQ(db->ReadString(Value(2, "Name"), ""), "c");
  EXPECT_EQ(db->ReadInteger(Value(2, "Parent"), 99), -1);

  TChannels loaded(kKey, db.get());
  TChannelsLock loaded_lock(loaded);
  loaded.LoadChannels();
  EXPECT_EQ(Tree(loaded), "A(0)<-1> a-child(1)<0> c(2)<-1> ");
}

TEST_F(ChannelStore, RefusedRecordsDoNotMisplaceTheirSuccessors) {
  {
    TChannelStore store(*db, kKey, clock);
    TMutexLock lock(store.DatabaseLock());
    store.WriteChannelRecord(0, *Make("A", -1, kChannelSubChannels), -1);
    store.WriteChannelRecord(1, *Make("a", -1, kChannelSubChannels), -1);  // refused: name taken
    store.WriteChannelRecord(2, *Make("B", -1, kChannelSubChannels), -1);
    store.WriteChannelRecord(3, *Make("x", -1), 2);   // under B, which gets id 1
    store.WriteChannelRecord(4, *Make("y", -1), 1);   // under the refused record
    store.WriteChannelRecord(5, *Make("z", -1), 9);   // an index that is not before it
    store.WriteChannelRecord(6, *Make("w", -1), -7);  // nonsense
  }
  TChannels channels(kKey, db.get());
  TChannelsLock channels_lock(channels);
  channels.LoadChannels();
  EXPECT_EQ(Tree(channels), "A(0)<-1> B(1)<-1> x(2)<1> y(3)<-1> z(4)<-1> w(5)<-1> ");
}

// Reads the store as its layout says, without the project's loader: the
// record at index i is channel i, and "Parent" is its parent's index. Fails
// the test on a "Parent" that names no earlier top-level record.
std::string StoreLayoutTree(TFreeBase& db) {
  TFreeBaseLock lock(db);
  const std::string base = std::string("\\Servers\\") + kKey + "\\Channels\\";
  std::vector<int> parents;
  std::string out;
  for (int i = 0; db.FindEntry(base + std::to_string(i), TFBEntryType::Node); ++i) {
    const std::string key = base + std::to_string(i) + "\\";
    const int parent = db.ReadIntegerLocked(key + "Parent", 0);
    if (parent != -1) {
      EXPECT_TRUE(parent >= 0 && parent < i && parents[static_cast<size_t>(parent)] == -1)
          << "record " << i << " has Parent " << parent;
    }
    parents.push_back(parent);
    out += db.ReadStringLocked(key + "Name", "") + "(" + std::to_string(i) + ")<" +
           std::to_string(parent) + "> ";
  }
  return out;
}

// Channel lists that renames and flag changes can reach, with records that a
// load refuses where they stand in the store order. Nothing may be written
// that shifts the ids of the records after it.
TEST_F(ChannelStore, StoreIndexIsTheIdTheLoadGives) {
  std::vector<std::string> left_out;
  {
    TChannels channels(kKey, db.get());
    TChannelsLock channels_lock(channels);
    const int32_t lobby = channels.AddChannel(Make("Lobby", -1, kChannelSubChannels));
    channels.AddChannel(Make("x", -1));
    channels.AddChannel(Make("x", lobby));  // allowed: only siblings are compared
    const int32_t team = channels.AddChannel(Make("Team", -1, kChannelSubChannels));
    channels.AddChannel(Make("A", team));
    const int32_t b = channels.AddChannel(Make("B", team));
    channels.FindChannel(b)->Password = "pw";                      // a SetChannel on a subchannel
    channels.AddChannel(Make("Team A", -1, kChannelSubChannels));  // not Team's subchannel A
    channels.AddChannel(Make("Zed", -1));
    const int32_t other = channels.AddChannel(Make("Other", -1, kChannelSubChannels));
    channels.AddChannel(Make("inner", other));
    channels.FindChannel(other)->Name = "zed";  // a rename from before renames were checked
    left_out = channels.SaveChannels();
  }
  EXPECT_EQ(left_out, (std::vector<std::string>{
                          "channel \"B\" (id 5) not stored: a subchannel with a password",
                          "channel \"x\" (id 1) not stored: its name is taken by a channel stored "
                          "before it",
                          "channel \"zed\" (id 8) not stored: its name is taken by a channel "
                          "stored before it",
                      }));
  Reopen();
  // The family order is kept ("Team A" does not take Team's subchannels); a
  // subchannel whose parent was left out is stored top-level.
  const std::string expected =
      "Lobby(0)<-1> x(1)<0> Team(2)<-1> A(3)<2> Team A(4)<-1> Zed(5)<-1> inner(6)<-1> ";
  EXPECT_EQ(StoreLayoutTree(*db), expected);
  TChannels loaded(kKey, db.get());
  TChannelsLock loaded_lock(loaded);
  loaded.LoadChannels();
  EXPECT_EQ(Tree(loaded), expected);
}

TEST_F(ChannelStore, EmptyListLeavesTheStoreAlone) {
  TChannels first(kKey, db.get());
  TChannelsLock first_lock(first);
  first.AddChannel(Make("keep", -1));
  first.SaveChannels();
  ASSERT_TRUE(Stored(0));

  TChannels empty(kKey, db.get());
  TChannelsLock empty_lock(empty);
  empty.SaveChannels();
  EXPECT_EQ(db->ReadString(Value(0, "Name"), ""), "keep");

  // A list of only unregistered channels is not empty: the store is replaced.
  TChannels temporary(kKey, db.get());
  TChannelsLock temporary_lock(temporary);
  temporary.AddChannel(Make("tmp", -1, kChannelUnregistered));
  temporary.SaveChannels();
  EXPECT_FALSE(Stored(0));
}

TEST_F(ChannelStore, SaveReplacesWhatWasStored) {
  TChannels channels(kKey, db.get());
  TChannelsLock channels_lock(channels);
  channels.AddChannel(Make("a", -1));
  channels.AddChannel(Make("b", -1));
  channels.AddChannel(Make("c", -1));
  channels.SaveChannels();
  ASSERT_TRUE(Stored(2));
  ASSERT_EQ(channels.DeleteChannel(0), 0);
  channels.SaveChannels();
  EXPECT_EQ(db->ReadString(Value(0, "Name"), ""), "b");
  EXPECT_EQ(db->ReadString(Value(1, "Name"), ""), "c");
  EXPECT_FALSE(Stored(2));
}

TEST_F(ChannelStore, FreshDatabaseGivesTheDefaultChannel) {
  TChannels channels(kKey, db.get());
  TChannelsLock channels_lock(channels);
  channels.DefaultCodec = 2;
  channels.LoadChannels();
  ASSERT_EQ(channels.List().size(), 1u);
  EXPECT_EQ(channels.List()[0]->Name, "Default");
  EXPECT_EQ(channels.List()[0]->Codec, 2);
  EXPECT_EQ(channels.DefaultChannelId(), 0);
}

TEST_F(ChannelStore, ReadDefaultsAndLimits) {
  TChannelStore store(*db, kKey, clock);
  auto read = [&store](uint32_t index) {
    TMutexLock lock(store.DatabaseLock());
    return store.ReadChannelRecord(index);
  };
  EXPECT_EQ(read(0), nullptr);

  {
    TFreeBaseLock lock(*db);
    db->CreateNode(std::string("Servers\\") + kKey + "\\Channels\\0");
  }
  auto bare = read(0);
  ASSERT_NE(bare, nullptr);
  EXPECT_EQ(bare->Flags, 0);
  EXPECT_EQ(bare->Parent, 0);
  EXPECT_EQ(bare->MaxUsers, 2500);
  EXPECT_EQ(bare->Name, "***ERROR***");
  EXPECT_EQ(bare->Topic, "***ERROR***");
  EXPECT_EQ(bare->Description, "***ERROR***");
  EXPECT_EQ(bare->Password, "");
  EXPECT_EQ(bare->Created, 0);
  EXPECT_TRUE(bare->UserAttribs.empty());

  db->WriteString(Value(0, "Name"), std::string(40, 'n'));
  db->WriteString(Value(0, "Description"), std::string(120, 'd'));
  db->WriteInteger(Value(0, "Codec"), 0x10003);
  db->WriteInteger(Value(0, "MaxUsers"), 70000);
  db->WriteString(Value(0, "_UserAttribs_\\0"), "a=1");
  db->WriteString(Value(0, "_UserAttribs_\\1"), "");
  db->WriteString(Value(0, "_UserAttribs_\\2"), "b=2");  // after the gap: not read
  auto cut = read(0);
  EXPECT_EQ(cut->Name, std::string(29, 'n'));
  EXPECT_EQ(cut->Description, std::string(99, 'd'));
  EXPECT_EQ(cut->Codec, 3);
  EXPECT_EQ(cut->MaxUsers, 70000 & 0xFFFF);
  EXPECT_EQ(cut->UserAttribs, std::vector<std::string>{"a=1"});
}

TEST_F(ChannelStore, SecondWriteKeepsCreated) {
  TChannelStore store(*db, kKey, clock);
  auto write = [&store] {
    TMutexLock lock(store.DatabaseLock());
    store.WriteChannelRecord(0, *Make("a", -1), -1);
  };
  write();
  const double created = db->ReadFloat(Value(0, "Created"), 0);
  EXPECT_EQ(created, clock.WallDateTime());
  EXPECT_EQ(db->ReadFloat(Value(0, "LastChanged"), -1), created);
  clock.AdvanceMs(90'000);
  write();
  EXPECT_EQ(db->ReadFloat(Value(0, "Created"), 0), created);
  EXPECT_EQ(db->ReadFloat(Value(0, "LastChanged"), 0), clock.WallDateTime());

  {
    TMutexLock lock(store.DatabaseLock());
    store.DeleteStoredChannels();
  }
  EXPECT_FALSE(Stored(0));
  EXPECT_FALSE(Exists(std::string("Servers\\") + kKey + "\\Channels", TFBEntryType::Node));
  EXPECT_TRUE(Exists(std::string("Servers\\") + kKey, TFBEntryType::Node));
}

// A channel's times survive saves and restarts: Created stays what it was
// when the channel was made, LastChanged moves only for a channel whose
// stored values changed.
TEST_F(ChannelStore, TimesSurviveSavesAndReloads) {
  constexpr TDateTime kMade = 40000.25, kEdited = 40100.5;
  {
    TChannels channels(kKey, db.get());
    TChannelsLock channels_lock(channels);
    for (const char* name : {"Old", "Quiet"}) {
      auto record = Make(name, -1);
      record->Created = kMade;
      record->LastChanged = kEdited;
      channels.AddChannel(std::move(record));
    }
    channels.SaveChannels();
  }
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(db->ReadFloat(Value(i, "Created"), 0), kMade);
    EXPECT_EQ(db->ReadFloat(Value(i, "LastChanged"), 0), kEdited);
  }
  Reopen();
  {
    TChannels channels(kKey, db.get(), clock);
    TChannelsLock channels_lock(channels);
    channels.LoadChannels();
    ASSERT_NE(channels.FindChannelByName("Old", -1), nullptr);
    EXPECT_EQ(channels.FindChannelByName("Old", -1)->Created, kMade);
    channels.FindChannelByName("Old", -1)->Topic = "changed";
    channels.StoreChanges();
  }
  Reopen();
  EXPECT_EQ(db->ReadString(Value(0, "Name"), ""), "Old");
  EXPECT_EQ(db->ReadFloat(Value(0, "Created"), 0), kMade);
  EXPECT_EQ(db->ReadFloat(Value(0, "LastChanged"), 0), clock.WallDateTime());
  EXPECT_EQ(db->ReadString(Value(1, "Name"), ""), "Quiet");
  EXPECT_EQ(db->ReadFloat(Value(1, "Created"), 0), kMade);
  EXPECT_EQ(db->ReadFloat(Value(1, "LastChanged"), 0), kEdited);
}

// A channel made while the server runs is dated by the list's clock, in
// memory and in the store; a later change moves LastChanged only, and only
// for the channel that changed.
TEST_F(ChannelStore, NewAndChangedChannelsAreDatedByTheListsClock) {
  TChannels channels(kKey, db.get(), clock);
  TChannelsLock channels_lock(channels);
  channels.LoadChannels();  // the default channel
  const TDateTime made = clock.WallDateTime();
  for (const char* name : {"Lobby", "Games"}) ASSERT_GE(channels.AddChannel(Make(name, -1)), 0);
  channels.StoreChanges();
  TChannel& lobby = *channels.FindChannelByName("Lobby", -1);
  TChannel& games = *channels.FindChannelByName("Games", -1);
  for (const TChannel* channel : {&lobby, &games}) {
    EXPECT_EQ(channel->Created, made);
    EXPECT_EQ(channel->LastChanged, made);
  }

  clock.AdvanceMs(90'000);
  lobby.Topic = "moved on";
  channels.StoreChanges();
  EXPECT_EQ(lobby.Created, made);
  EXPECT_EQ(lobby.LastChanged, clock.WallDateTime());
  EXPECT_EQ(SecondsBetween(lobby.Created, lobby.LastChanged), 90u);
  EXPECT_EQ(games.LastChanged, made);

  // The store holds the same times (store index: Default 0, Games 1, Lobby 2).
  ASSERT_EQ(db->ReadString(Value(2, "Name"), ""), "Lobby");
  EXPECT_EQ(db->ReadFloat(Value(2, "Created"), 0), made);
  EXPECT_EQ(db->ReadFloat(Value(2, "LastChanged"), 0), clock.WallDateTime());
  ASSERT_EQ(db->ReadString(Value(1, "Name"), ""), "Games");
  EXPECT_EQ(db->ReadFloat(Value(1, "LastChanged"), 0), made);
}

// What the store keeps of the registered channels, by name: a reload of
// the file must show the live tree's values.
std::string Registered(const TChannels& channels) REQUIRES(channels) {
  std::string out;
  for (const TChannel* c : channels.SortedChannels()) {
    if (c->Flags & kChannelUnregistered) continue;
    const TChannel* parent = c->Parent >= 0 ? channels.FindChannel(c->Parent) : nullptr;
    out += c->Name.str() + "<" + (parent ? parent->Name.str() : "") + "> " + c->Topic.str() + "|" +
           c->Description.str() + "|" + c->Password.str() + "|" + std::to_string(c->Flags) + "|" +
           std::to_string(c->Codec) + "|" + std::to_string(c->Order) + "|" +
           std::to_string(c->MaxUsers);
    for (const std::string& line : c->UserAttribs) out += "|" + line;
    out += "\n";
  }
  return out;
}

// While the server runs, every change to a registered channel reaches the
// file through StoreChanges() (no writer thread here: the save is at once),
// and changes to unregistered channels alone write nothing.
TEST_F(ChannelStore, StoreChangesWritesExactlyTheRegisteredChanges) {
  {
    TChannels first(kKey, db.get());
    TChannelsLock first_lock(first);
    first.AddChannel(Make("Keep", -1, kChannelSubChannels));
    first.AddChannel(Make("Sub", 0));
    first.AddChannel(Make("Other", -1));
    first.SaveChannels();
  }
  TChannels channels(kKey, db.get());
  TChannelsLock channels_lock(channels);
  channels.LoadChannels();
  channels.AddChannel(Make("tmp", -1, kChannelUnregistered | kChannelSubChannels));
  channels.AddChannel(Make("tmpsub", 3, kChannelUnregistered));
  auto named = [&](const char* name)
                   REQUIRES(channels) { return channels.FindChannelByName(name, -1); };

  struct Case {
    const char* what;
    std::function<void()> change;
    bool writes;
  };
  const Case cases[] = {
      {"nothing", [] {}, false},
      {"topic of a registered channel",
       [&]() REQUIRES(channels) { named("Keep")->Topic = "new topic"; }, true},
      {"name", [&]() REQUIRES(channels) { named("Other")->Name = "Renamed"; }, true},
      {"description of a subchannel", [&]() REQUIRES(channels) { named("Sub")->Description = "d"; },
       true},
      // As the commands change them: a password comes with its flag, and a
      // codec changes on a channel without subchannels (they follow theirs).
      {"flags", [&]() REQUIRES(channels) { named("Keep")->Flags |= kChannelModerated; }, true},
      {"codec", [&]() REQUIRES(channels) { named("Renamed")->Codec = 3; }, true},
      {"password",
       [&]() REQUIRES(channels) {
         named("Renamed")->Password = "pw";
         named("Renamed")->Flags |= kChannelHasPassword;
       },
       true},
      {"order", [&]() REQUIRES(channels) { named("Sub")->Order = 9; }, true},
      {"max users", [&]() REQUIRES(channels) { named("Keep")->MaxUsers = 40; }, true},
      {"stored privilege",
       [&]() REQUIRES(channels) { channels.SetUserPrivileges(named("Sub")->Id, "joe", 8); }, true},
      {"privilege changed again",
       [&]() REQUIRES(channels) { channels.SetUserPrivileges(0, "JOE", 24); }, true},
      {"unregistered channel's topic", [&]() REQUIRES(channels) { named("tmp")->Topic = "x"; },
       false},
      {"unregistered subchannel created",
       [&]() REQUIRES(channels) {
         channels.AddChannel(Make("tmpsub2", named("tmp")->Id, kChannelUnregistered));
       },
       false},
      {"unregistered channel deleted",
       [&]() REQUIRES(channels) { channels.DeleteChannel(named("tmp")->Id); }, false},
      {"registered channel created",
       [&]() REQUIRES(channels) { channels.AddChannel(Make("New", -1)); }, true},
      {"registered channel made unregistered",
       [&]() REQUIRES(channels) { named("Renamed")->Flags |= kChannelUnregistered; }, true},
      {"registered channel deleted",
       [&]() REQUIRES(channels) { channels.DeleteChannel(named("New")->Id); }, true},
      {"subchannel deleted", [&]() REQUIRES(channels) { channels.DeleteChannel(named("Sub")->Id); },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const uint64_t before = db->ImageGeneration();
    c.change();
    channels.StoreChanges();
    EXPECT_EQ(db->ImageGeneration() > before, c.writes);
    TFreeBase file;
    file.SetFileName(dir.File("server.db"));
    file.SetOpenFlag(TFBOpenFlag::ReadOnly);
    file.SetActive(true);
    TChannels reloaded(kKey, &file);
    TChannelsLock reloaded_lock(reloaded);
    reloaded.LoadChannels();
    EXPECT_EQ(Registered(reloaded), Registered(channels));
    // Asked again without a change, nothing more is written.
    const uint64_t after = db->ImageGeneration();
    channels.StoreChanges();
    EXPECT_EQ(db->ImageGeneration(), after);
  }
}

TEST(ChannelStoreWithoutDatabase, LoadMakesTheDefaultAndSaveDoesNothing) {
  TChannels channels(kKey, nullptr);
  TChannelsLock channels_lock(channels);
  channels.LoadChannels();
  ASSERT_EQ(channels.List().size(), 1u);
  EXPECT_EQ(channels.DefaultChannelId(), 0);
  channels.SaveChannels();
  EXPECT_EQ(channels.List().size(), 1u);
}

}  // namespace
}  // namespace halvane
