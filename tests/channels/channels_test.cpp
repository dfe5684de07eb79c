/*
 * Checks the channel model TChannels through its public calls: adding and deleting under the
 * parent, name, password and default rules, lookups by id and name, the sorted listing, per-family
 * user privileges, clearing, and the lock flag. Each test builds channels with Make, which hands
 * ownership to AddChannel, and reads results back through List, FindChannel, ChangedIds and
 * SortedChannels. Every test except the lock one holds a TChannelsLock around its whole body. The
 * first test runs one table of steps against a single model, so each row depends on the state the
 * rows before it left.
 */
#include "channels/channels.h"

#include <gtest/gtest.h>

namespace halvane {
namespace {

// Short aliases for the flag constants keep each row of the step table narrow.
constexpr uint16_t kU = kChannelUnregistered, kM = kChannelModerated, kP = kChannelHasPassword,
                   kS = kChannelSubChannels, kD = kChannelDefault;

// Id is not set here; AddChannel assigns it and returns it. Topic and MaxUsers get fixed values,
// so only the arguments vary between calls.
std::unique_ptr<TChannel> Make(std::string_view name, int32_t parent, uint16_t flags = 0,
                               uint16_t codec = 0, std::string_view password = "") {
  auto channel = std::make_unique<TChannel>();
  channel->Name = name;
  channel->Parent = parent;
  channel->Flags = flags;
  channel->Codec = codec;
  channel->Password = password;
  channel->Topic = "topic";
  channel->MaxUsers = 10;
  return channel;
}

// Turns a channel list into names in the same order, so an ordering can be compared as one vector.
std::vector<std::string> Names(const std::vector<TChannel*>& channels) {
  std::vector<std::string> out;
  for (const TChannel* c : channels) out.push_back(c->Name.str());
  return out;
}

// One channel list taken through the model's rules step by step. For an add,
// `id` is the expected result and, when it is an id, `flags` and `codec` what
// the stored record holds; for a delete, `id` names the channel and `result`
// is the expected answer.
TEST(Channels, AddAndDeleteRules) {
  enum Op { Add, Delete };
  struct Step {
    const char* what;
    Op op;
    const char* name;
    int32_t parent;
    uint16_t flags;
    uint16_t codec;
    const char* password;
    int32_t id;
    int32_t result;
    // The ids, as strings, that ChangedIds must report after the step; for a successful delete
    // these are exactly the removed channels.
    std::vector<std::string> changed;
    int flags_after;  // -1: not checked
    int codec_after;
  };
  // Rows show the add rules by example. For M under L, the requested kU|kS|kM becomes kM with
  // codec 3: a subchannel loses kS, drops kU under a registered parent, and takes its parent's
  // codec. Subchannel passwords give -120 even with a missing parent or taken name, so that check
  // comes first. A new default channel reports the old holder, e.g. {"0"}, as changed. Ids keep
  // rising: after 8 is deleted, Y still gets 9.
  const Step steps[] = {
      {"top-level L", Add, "L", -1, kS | kD, 3, "", 0, 0, {}, kS | kD, 3},
      {"sub M: codec and registration from L, no subchannels",
       Add,
       "M",
       0,
       kU | kS | kM,
       1,
       "",
       1,
       0,
       {},
       kM,
       3},
      {"sub M again", Add, "M", 0, 0, 0, "", -114, 0, {}, -1, -1},
      {"sub m, other case", Add, "m", 0, 0, 0, "", -114, 0, {}, -1, -1},
      {"top-level named like a subchannel", Add, "m", -1, 0, 0, "", -114, 0, {}, -1, -1},
      {"sub with password", Add, "P", 0, 0, 0, "pw", -120, 0, {}, -1, -1},
      {"password is tested before the parent", Add, "P", 99, 0, 0, "pw", -120, 0, {}, -1, -1},
      {"password is tested before the name", Add, "M", 0, 0, 0, "pw", -120, 0, {}, -1, -1},
      {"missing parent", Add, "Q", 99, 0, 0, "", -103, 0, {}, -1, -1},
      {"parent is a subchannel", Add, "R", 1, 0, 0, "", -122, 0, {}, -1, -1},
      {"top-level N without subchannels", Add, "N", -1, kU, 2, "", 2, 0, {}, kU, 2},
      {"parent allows no subchannels", Add, "S", 2, 0, 0, "", -115, 0, {}, -1, -1},
      {"top-level T with a password", Add, "T", -1, kS | kU, 4, "pw", 3, 0, {}, kS | kU | kP, 4},
      {"sub under an unregistered parent stays unregistered",
       Add,
       "U",
       3,
       kU,
       0,
       "",
       4,
       0,
       {},
       kU,
       4},
      {"HasPassword without a password is cleared", Add, "V", -1, kP, 0, "", 5, 0, {}, 0, 0},
      {"a second default takes the flag", Add, "D2", -1, kD, 0, "", 6, 0, {"0"}, kD, 0},
      {"delete the default", Delete, nullptr, 0, 0, 0, nullptr, 6, -117, {}, -1, -1},
      {"delete a missing channel", Delete, nullptr, 0, 0, 0, nullptr, 42, -102, {}, -1, -1},
      {"second sub of T", Add, "W", 3, 0, 0, "", 7, 0, {}, 0, 4},
      {"delete T with its family, later subs first",
       Delete,
       nullptr,
       0,
       0,
       0,
       nullptr,
       3,
       0,
       {"7", "4", "3"},
       -1,
       -1},
      {"ids go on after the deleted ones", Add, "X", -1, 0, 0, "", 8, 0, {}, 0, 0},
      {"delete the newest", Delete, nullptr, 0, 0, 0, nullptr, 8, 0, {"8"}, -1, -1},
      {"its id is not given again", Add, "Y", -1, 0, 0, "", 9, 0, {}, 0, 0},
      {"delete a subchannel", Delete, nullptr, 0, 0, 0, nullptr, 1, 0, {"1"}, -1, -1},
      {"a deleted name is free again", Add, "M", 0, 0, 0, "", 10, 0, {}, 0, 3},
      {"a default subchannel", Add, "Z", 0, kD, 0, "", 11, 0, {"6"}, kD, 3},
      {"its family cannot go: it holds the default",
       Delete,
       nullptr,
       0,
       0,
       0,
       nullptr,
       0,
       -117,
       {},
       -1,
       -1},
  };

  // A manual clock makes Created a known value to compare against.
  TManualClock clock;
  // No database is given, so nothing here is loaded or saved.
  TChannels channels("server_cfg Default", nullptr, clock);
  TChannelsLock lock(channels);
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    clock.AdvanceMs(1000);  // each channel is dated when it is added
    const size_t before = channels.List().size();
    if (s.op == Add) {
      int32_t id = channels.AddChannel(Make(s.name, s.parent, s.flags, s.codec, s.password));
      ASSERT_EQ(id, s.id);
      // The list grows by one only when a non-negative id comes back.
      EXPECT_EQ(channels.List().size(), before + (id >= 0 ? 1 : 0));
      if (id >= 0) {
        const TChannel* added = channels.FindChannel(static_cast<uint32_t>(id));
        ASSERT_NE(added, nullptr);
        EXPECT_EQ(added->Flags, s.flags_after);
        EXPECT_EQ(added->Codec, s.codec_after);
        // A fresh channel has not been changed since creation, so both stamps match.
        EXPECT_EQ(added->LastChanged, added->Created);
        EXPECT_EQ(added->Created, clock.WallDateTime());
      }
    } else {
      EXPECT_EQ(channels.DeleteChannel(static_cast<uint32_t>(s.id)), s.result);
      // A failed delete must leave the list as it was; a successful one removes exactly the
      // channels listed in changed.
      const size_t removed = s.result == 0 ? s.changed.size() : 0;
      EXPECT_EQ(channels.List().size(), before - removed);
    }
    // Checked after every step, failures included, so ChangedIds must hold only what the latest
    // call touched.
    EXPECT_EQ(channels.ChangedIds(), s.changed);
  }
  EXPECT_EQ(channels.DefaultChannelId(), 11);
  // L started with kS|kD and now keeps only kS.
  EXPECT_EQ(channels.FindChannel(0)->Flags, kS);      // lost Default to D2
  EXPECT_EQ(channels.FindChannel(6)->Flags & kD, 0);  // and D2 to Z
  // Top-level channels are ordered by name, and each one's subchannels follow it, also by name.
  EXPECT_EQ(Names(channels.SortedChannels()),
            (std::vector<std::string>{"D2", "L", "M", "Z", "N", "V", "Y"}));
}

TEST(Channels, LookupsByNameAndDefault) {
  // Built without a clock argument.
  TChannels channels("k", nullptr);
  TChannelsLock lock(channels);
  EXPECT_EQ(channels.DefaultChannelId(), -1);
  channels.AddChannel(Make("Lobby", -1, kS));
  channels.AddChannel(Make("Games", -1, kS));
  channels.AddChannel(Make("Chess", 1));
  channels.AddChannel(Make("Chess", 0));                       // same name under another parent
  // Parent -1 matches any parent, so both Chess channels qualify and id 2, added first, wins.
  EXPECT_EQ(channels.FindChannelByName("CHESS", -1)->Id, 2u);  // first in list order
  EXPECT_EQ(channels.FindChannelByName("chess", 0)->Id, 3u);
  // Channel 2 is a subchannel and holds no children, so nothing matches.
  EXPECT_EQ(channels.FindChannelByName("Chess", 2), nullptr);
  // Lobby is top-level, so asking for it under parent 1 finds nothing.
  EXPECT_EQ(channels.FindChannelByName("Lobby", 1), nullptr);
  EXPECT_EQ(channels.FindChannel(4), nullptr);

  // The default channel takes the next free id, 4.
  channels.CreateDefaultChannel();
  EXPECT_EQ(channels.DefaultChannelId(), 4);
}

TEST(Channels, DefaultChannelRecord) {
  TChannels channels("k", nullptr);
  TChannelsLock lock(channels);
  // Set before creation so the record's codec shows the value was read.
  channels.DefaultCodec = 3;
  channels.CreateDefaultChannel();
  ASSERT_EQ(channels.List().size(), 1u);
  const TChannel& c = *channels.List()[0];
  EXPECT_EQ(c.Flags, kD);
  EXPECT_EQ(c.Codec, 3);
  EXPECT_EQ(c.Parent, -1);
  EXPECT_EQ(c.Name, "Default");
  EXPECT_EQ(c.Topic, "Default");
  EXPECT_EQ(c.Description, "Default Channel");
  EXPECT_EQ(c.MaxUsers, 32000);
  EXPECT_TRUE(c.Password.empty());
}

TEST(Channels, SortedKeepsEveryFamilyTogether) {
  TChannels channels("k", nullptr);
  TChannelsLock lock(channels);
  channels.AddChannel(Make("b", -1, kS));
  channels.AddChannel(Make("A", -1, kS));
  channels.AddChannel(Make("x", 0));
  channels.AddChannel(Make("C", 1));
  channels.AddChannel(Make("a2", 1));
  // The comparison ignores case: "a2" sorts before "C", and "A" before "b".
  EXPECT_EQ(Names(channels.SortedChannels()), (std::vector<std::string>{"A", "a2", "C", "b", "x"}));

  // A top-level name with a blank sorts between "a" and the children of "a"
  // in a plain "parent child" key order; here the family stays together.
  TChannels blanks("k", nullptr);
  TChannelsLock blanks_lock(blanks);
  blanks.AddChannel(Make("a", -1, kS));
  blanks.AddChannel(Make("a b", -1, kS));
  blanks.AddChannel(Make("z", 0));
  EXPECT_EQ(Names(blanks.SortedChannels()), (std::vector<std::string>{"a", "z", "a b"}));

  // Names made equal after the fact (renames are not checked) are all kept.
  channels.FindChannel(1)->Name = "B";
  // "b" and "B" now tie; they keep list order, id 0 first, and each keeps its subchannel right
  // behind it.
  EXPECT_EQ(Names(channels.SortedChannels()), (std::vector<std::string>{"b", "x", "B", "a2", "C"}));
}

TEST(Channels, PrivilegesBelongToTheFamily) {
  TChannels channels("k", nullptr);
  TChannelsLock lock(channels);
  channels.AddChannel(Make("L", -1, kS));
  channels.AddChannel(Make("sub", 0));
  channels.AddChannel(Make("other", -1));

  // Channel 1 is a subchannel, so the entry lands on its parent, channel 0.
  channels.SetUserPrivileges(1, "Joe", 9);  // stored on the parent
  EXPECT_EQ(channels.FindChannel(0)->UserAttribs, std::vector<std::string>{"Joe=9"});
  EXPECT_TRUE(channels.FindChannel(1)->UserAttribs.empty());
  // The name lookup ignores case, and a subchannel reads its parent's list.
  EXPECT_EQ(channels.GetUserPrivileges(0, "JOE"), 9);
  EXPECT_EQ(channels.GetUserPrivileges(1, "joe"), 9);
  EXPECT_EQ(channels.GetUserPrivileges(2, "joe"), 0);

  channels.SetUserPrivileges(0, "joe", 3);  // replaces, whatever the case
  channels.SetUserPrivileges(0, "a=b", 16);
  // The replaced entry keeps its place but takes the new spelling. A name holding '=' is stored as
  // is.
  EXPECT_EQ(channels.FindChannel(0)->UserAttribs, (std::vector<std::string>{"joe=3", "a=b=16"}));
  EXPECT_EQ(channels.GetUserPrivileges(1, "Joe"), 3);
  EXPECT_EQ(channels.GetUserPrivileges(0, "a=b"), 16);
  // The entry "a=b=16" matches the name "a=b" but not "a".
  EXPECT_EQ(channels.GetUserPrivileges(0, "a"), 0);

  channels.FindChannel(0)->UserAttribs.push_back("broken=x");
  // An entry whose value is not a number reads as 0.
  EXPECT_EQ(channels.GetUserPrivileges(0, "broken"), 0);
  channels.SetUserPrivileges(99, "joe", 1);  // no such channel: nothing happens
  EXPECT_EQ(channels.GetUserPrivileges(99, "joe"), 0);
}

TEST(Channels, ClearEmptiesButIdsGoOn) {
  TChannels channels("k", nullptr);
  TChannelsLock lock(channels);
  channels.AddChannel(Make("a", -1, kS));
  channels.AddChannel(Make("b", 0));
  channels.AddChannel(Make("c", -1, kD));
  channels.ClearChannels();
  EXPECT_TRUE(channels.List().empty());
  EXPECT_TRUE(channels.ChangedIds().empty());
  EXPECT_EQ(channels.DefaultChannelId(), -1);
  // Ids 0 to 2 were used before the clear, so the next add gets 3.
  EXPECT_EQ(channels.AddChannel(Make("a", -1)), 3);
}

TEST(Channels, LockFlagFollowsTheLock) {
  TChannels channels("k", nullptr);
  EXPECT_FALSE(channels.IsLocked());
  channels.LockChannels();
  EXPECT_TRUE(channels.IsLocked());
  channels.UnlockChannels();
  EXPECT_FALSE(channels.IsLocked());
  // ConfigName returns the first constructor argument unchanged.
  EXPECT_EQ(channels.ConfigName(), "k");
}

}  // namespace
}  // namespace halvane
