// Creating, changing and deleting channels, through the listener's handler
// on the test's thread: each command's success path with its notifications
// and receivers, and its refusals.
#include <gtest/gtest.h>

#include "protocol/codes.h"
#include "protocol/packet_headers.h"
#include "voice/command_check.h"

namespace halvane {
namespace {

using testing::ExpectRefused;
using testing::Names;
using testing::OfCode;
using testing::Receivers;
using testing::StrAt;
using testing::THandlerPlayer;
using testing::THandlerScene;
using testing::TRequest;
using testing::U16At;
using testing::U32At;

// Sends a 201 request of 226 bytes: flags, codec, parent id (-1 for top level), then name, topic,
// description and password in fixed-width fields, plus two values that the 110 notification echoes
// at offsets 196 and 198. It returns the request's sequence number, which ExpectRefused matches
// against the error reply.
uint32_t Create(THandlerPlayer& c, const std::string& name, uint16_t flags, int32_t parent = -1,
                uint16_t codec = 3, const std::string& password = "") {
  return TRequest(c, 201, 226)
      .U16(24, flags)
      .U16(26, codec)
      .I32(28, parent)
      .Str(32, 29, name)
      .Str(62, 29, "topic")
      .Str(92, 99, "description")
      .Str(192, 29, password)
      .U16(222, 5)
      .U16(224, 20)
      .Send();
}

// A clan server with an administrator, two plain players, a top-level
// channel with a subchannel and one without subchannels.
struct TChannelScene : THandlerScene {
  // The account and the channels exist before anyone joins, so Admin's login finds the
  // administrator account. The three channel ids are kept for the tests.
  explicit TChannelScene(testing::TServerOptions options = {}) : THandlerScene(options) {
    server.AddAccount("admin", "pw", kServerAdmin);
    top = AddChannel("Top", -1, kChannelSubChannels);
    sub = AddChannel("Sub", top, 0);
    flat = AddChannel("Flat", -1, 0);
    Join("Admin", "", "admin", "pw");
    Join("User");
    Join("Other");
  }
  int32_t top, sub, flat;
};

TEST(CreateChannel, UnregisteredByAPlayerMovesItIn) {
  TChannelScene scene;
  // A player with no special rights creates an unregistered top-level channel with a password.
  Create(scene["User"], "Party", kChannelUnregistered | kChannelSubChannels, -1, 3, "secret");
  auto got = scene.Collect();
  EXPECT_EQ(Receivers(got, 110), (Names{"Admin", "User", "Other"}));
  const TPacket& created = *OfCode(got["Other"], 110)[0];
  ASSERT_EQ(created.Size(), 204u);
  const uint32_t id = U32At(created, 24);
  // HasPassword was not requested; it appears because the password is not empty.
  EXPECT_EQ(U16At(created, 28), kChannelUnregistered | kChannelSubChannels | kChannelHasPassword);
  EXPECT_EQ(U16At(created, 30), 3);
  // The parent -1 goes out as its 32-bit pattern.
  EXPECT_EQ(U32At(created, 32), 0xFFFFFFFFu);
  EXPECT_EQ(StrAt(created, 36, 29), "Party");
  EXPECT_EQ(StrAt(created, 66, 29), "topic");
  EXPECT_EQ(StrAt(created, 96, 99), "description");
  EXPECT_EQ(U16At(created, 196), 5);
  EXPECT_EQ(U16At(created, 198), 20);
  // The creator's id closes the notification.
  EXPECT_EQ(U32At(created, 200), scene.Id("User"));
  // Moved in: a clan server tells everybody.
  EXPECT_EQ(Receivers(got, 103), (Names{"Admin", "User", "Other"}));
  const TPacket& switched = *OfCode(got["Admin"], 103)[0];
  EXPECT_EQ(U32At(switched, 24), scene.Id("User"));
  // Offset 28 is the channel User left: 0, the channel everyone joined.
  EXPECT_EQ(U32At(switched, 28), 0u);
  EXPECT_EQ(U32At(switched, 32), id);
  EXPECT_EQ(scene.Record("User").ChannelId, id);

  // Leaving it empty deletes it: one 115 per id, to everybody.
  Create(scene["User"], "Corner", kChannelUnregistered, static_cast<int32_t>(id));
  scene.Collect();
  // 303 moves User back to channel 0. This leaves Party, which now also holds the unregistered
  // subchannel Corner, without players, and both are removed.
  TRequest(scene["User"], 303, 58).U32(24, 0).Send();
  got = scene.Collect();
  EXPECT_EQ(Receivers(got, 115), (Names{"Admin", "User", "Other"}));
  auto deleted = OfCode(got["Other"], 115);
  ASSERT_EQ(deleted.size(), 2u);
  // The test expects Corner to have received the id right after Party's.
  EXPECT_EQ(U16At(*deleted[0], 24), id + 1);  // the subchannel first
  EXPECT_EQ(U16At(*deleted[1], 24), id);
  // The deletion is credited to the player whose move emptied the channel.
  EXPECT_EQ(U32At(*deleted[0], 26), scene.Id("User"));
}

TEST(CreateChannel, DefaultByTheAdministratorMovesTheDefault) {
  TChannelScene scene;
  // The new channel asks for Default, which channel 0 holds.
  Create(scene["Admin"], "Lobby", kChannelDefault);
  auto got = scene.Collect();
  // The former default is announced without its flag, then the new channel.
  auto flags = OfCode(got["User"], 113);
  ASSERT_EQ(flags.size(), 1u);
  EXPECT_EQ(U32At(*flags[0], 24), 0u);
  EXPECT_EQ(U16At(*flags[0], 28) & kChannelDefault, 0);
  // User gets exactly these two commands, in this order: the old default loses its flag before the
  // new channel appears.
  EXPECT_EQ(testing::Codes(got["User"]), (std::vector<int16_t>{113, 110}));
  // Inspect runs the lambda with the channels locked, so it may read them directly.
  scene.Inspect([](TChannels& channels, TPlayerTable&) REQUIRES(channels) {
    EXPECT_EQ(channels.FindChannel(channels.DefaultChannelId())->Name, "Lobby");
  });
}

TEST(CreateChannel, Refusals) {
  // Codec 0 alone is disallowed, which is what the first case asks for.
  TChannelScene scene({.AllowCodec = {false, true, true, true, true}});
  struct Case {
    const char* what;
    const char* sender;
    std::string name;
    uint16_t flags;
    int32_t parent;
    uint16_t codec;
    std::string password;
    int16_t error;
  };
  const int32_t top = scene.top, sub = scene.sub, flat = scene.flat;
  // Each case breaks one rule and otherwise sends valid values, so only that rule decides the
  // error code.
  const Case cases[] = {
      {"codec not allowed", "Admin", "X", 0, -1, 0, "", -108},
      {"registered by a player", "User", "X", 0, -1, 3, "", -1000},
      {"default by a player", "User", "X", kChannelUnregistered | kChannelDefault, -1, 3, "",
       -1000},
      {"name taken in other case", "User", "dEFAULT", kChannelUnregistered, -1, 3, "", -114},
      {"top-level name of a subchannel", "Admin", "sub", 0, -1, 3, "", -114},
      {"no parent", "User", "X", kChannelUnregistered, 99, 3, "", -103},
      {"parent is a subchannel", "Admin", "X", 0, sub, 3, "", -122},
      {"parent allows no subchannels", "Admin", "X", 0, flat, 3, "", -115},
      {"subchannel with password", "Admin", "X", 0, top, 3, "pw", -120},
  };
  // ExpectRefused also checks that nobody else receives anything, so every refusal must leave the
  // scene unchanged for the next case.
  for (const Case& c : cases) {
    ExpectRefused(
        scene, c.sender, c.error,
        [&](THandlerPlayer& s) {
          return Create(s, c.name, c.flags, c.parent, c.codec, c.password);
        },
        c.what);
  }
}

TEST(CreateChannel, ServerWithoutFreeChannelsNeedsAdministrators) {
  // ServerFlags 0 takes channel creation away from plain players, both at top level (-1000) and
  // below a channel (-1008).
  TChannelScene scene({.ServerFlags = 0});
  ExpectRefused(
      scene, "User", -1000,
      [&](THandlerPlayer& s) { return Create(s, "X", kChannelUnregistered, -1); },
      "top-level by a player");
  ExpectRefused(
      scene, "User", -1008,
      [&](THandlerPlayer& s) { return Create(s, "X", kChannelUnregistered, scene.top); },
      "subchannel by a player");
  // A subchannel inherits the codec and the registration of its parent.
  Create(scene["Admin"], "Kid", kChannelUnregistered, scene.top, 1);
  // Admin asked for an unregistered channel with codec 1, but the subchannel takes over Top's
  // registration and codec 3.
  auto got = scene.Collect();
  const TPacket& created = *OfCode(got["User"], 110)[0];
  EXPECT_EQ(U16At(created, 28), 0);  // registered like Top, no subchannels
  EXPECT_EQ(U16At(created, 30), 3);  // Top's codec
  // Offset 32 holds the parent's id.
  EXPECT_EQ(U32At(created, 32), static_cast<uint32_t>(scene.top));
  EXPECT_TRUE(OfCode(got["Admin"], 103).empty());  // a subchannel: nobody moves
}

TEST(ChannelSettings, PasswordFlagsAndValues) {
  TChannelScene scene;
  const int32_t top = scene.top, sub = scene.sub;
  // A 203 request of 58 bytes: the channel id, then the password in a 29-byte field.
  auto password = [](int32_t channel, const std::string& pw) {
    return [=](THandlerPlayer& s) {
      return TRequest(s, 203, 58).U32(24, channel).Str(28, 29, pw).Send();
    };
  };
  ExpectRefused(scene, "Admin", -102, password(99, "pw"), "password: no channel");
  ExpectRefused(scene, "User", -1007, password(top, "pw"), "password: not a moderator");
  ExpectRefused(scene, "Admin", -120, password(sub, "pw"), "password on a subchannel");

  // The curried lambda is called directly, to send the request as Admin.
  password(top, "pw")(scene["Admin"]);
  auto got = scene.Collect();
  // Only the sender gets the 204 confirmation: 28 bytes, ending with the channel id.
  EXPECT_EQ(Receivers(got, 204), (Names{"Admin"}));
  EXPECT_EQ(OfCode(got["Admin"], 204)[0]->Size(), 28u);
  EXPECT_EQ(U32At(*OfCode(got["Admin"], 204)[0], 24), static_cast<uint32_t>(top));
  EXPECT_EQ(Receivers(got, 113), (Names{"Admin", "User", "Other"}));
  // Top keeps SubChannels and gains HasPassword.
  EXPECT_EQ(U16At(*OfCode(got["User"], 113)[0], 28), kChannelSubChannels | kChannelHasPassword);

  // A 205 request of 32 bytes: the channel id, the new flags at offset 28 and a second 16-bit
  // value at offset 30.
  auto flags = [](int32_t channel, uint16_t f) {
    return [=](THandlerPlayer& s) {
      return TRequest(s, 205, 32).U32(24, channel).U16(28, f).U16(30, 2).Send();
    };
  };
  ExpectRefused(scene, "Admin", -102, flags(99, 0), "flags: no channel");
  ExpectRefused(scene, "Admin", -123, flags(sub, 0), "flags of a subchannel");
  ExpectRefused(scene, "User", -1007, flags(top, 0), "flags: not a moderator");

  // One value each: stored, announced to everybody on a clan server.
  struct Value {
    // Each entry holds the request code, the notification code, the request and notification
    // sizes, a lambda that writes the new value and a predicate that checks it was stored. Each
    // notification is four bytes longer than its request, which leaves room for the changer's id
    // at the end.
    int16_t code, notification;
    size_t size, notification_size;
    std::function<void(TRequest&)> fill;
    std::function<bool(const TChannel&)> stored;
  };
  // The description request gets 120 characters, but only 99 fit its field, so 99 are stored.
  const Value values[] = {
      {206, 111, 58, 62, [](TRequest& r) { r.Str(28, 29, "Renamed"); },
       [](const TChannel& c) { return c.Name == "Renamed"; }},
      {207, 112, 58, 62, [](TRequest& r) { r.Str(28, 29, "New topic"); },
       [](const TChannel& c) { return c.Topic == "New topic"; }},
      {208, 114, 128, 132, [](TRequest& r) { r.Str(28, 99, std::string(120, 'd')); },
       [](const TChannel& c) { return c.Description == std::string(99, 'd'); }},
      {210, 116, 30, 34, [](TRequest& r) { r.U16(28, 7); },
       [](const TChannel& c) { return c.MaxUsers == 7; }},
      {212, 117, 30, 34, [](TRequest& r) { r.U16(28, 9); },
       [](const TChannel& c) { return c.Order == 9; }},
  };
  for (const Value& v : values) {
    SCOPED_TRACE(v.code);
    // The missing channel is refused even though no value is filled in.
    ExpectRefused(
        scene, "Admin", -102,
        [&](THandlerPlayer& s) {
          TRequest r(s, v.code, v.size);
          r.U32(24, 99);
          return r.Send();
        },
        "no channel");
    ExpectRefused(
        scene, "User", -1007,
        [&](THandlerPlayer& s) {
          TRequest r(s, v.code, v.size);
          r.U32(24, top);
          v.fill(r);
          return r.Send();
        },
        "not a moderator");
    TRequest r(scene["Admin"], v.code, v.size);
    r.U32(24, top);
    v.fill(r);
    r.Send();
    got = scene.Collect();
    EXPECT_EQ(Receivers(got, v.notification), (Names{"Admin", "User", "Other"}));
    const TPacket& n = *OfCode(got["Other"], v.notification)[0];
    EXPECT_EQ(n.Size(), v.notification_size);
    EXPECT_EQ(U32At(n, 24), static_cast<uint32_t>(top));
    // The last four bytes hold the id of the player who made the change.
    EXPECT_EQ(U32At(n, v.notification_size - 4), scene.Id("Admin"));  // by
    scene.Inspect([&](TChannels& channels, TPlayerTable&)
                      REQUIRES(channels) { EXPECT_TRUE(v.stored(*channels.FindChannel(top))); });
  }
}

TEST(ChannelSettings, ChangesOnAPublicServerReachOnlyTheFamily) {
  // ServerType 2 is set as a public server, not the clan server the other tests use.
  TChannelScene scene({.ServerType = 2});
  // Other moves away to Flat first. Admin and User stay where they joined, and only they receive
  // the 112.
  TRequest(scene["Other"], 303, 58).U32(24, scene.flat).Send();
  scene.Collect();
  TRequest(scene["Admin"], 207, 58).U32(24, scene.top).Str(28, 29, "t").Send();
  EXPECT_EQ(Receivers(scene.Collect(), 112), (Names{"Admin", "User"}));
}

TEST(ChannelSettings, DefaultFlagMovesWithTwoAnnouncements) {
  TChannelScene scene;
  // Adding Second with Default takes the flag from channel 0.
  const int32_t second = scene.AddChannel("Second", -1, kChannelDefault);  // default moves here
  // Giving channel 0 Default again must clear it from Second. The flags set also include 8.
  TRequest(scene["Admin"], 205, 32).U32(24, 0).U16(28, kChannelDefault | 8).U16(30, 3).Send();
  auto got = scene.Collect();
  auto flags = OfCode(got["User"], 113);
  ASSERT_EQ(flags.size(), 2u);
  // Second's loss is announced first, with flags 0, then channel 0's new flags.
  EXPECT_EQ(U32At(*flags[0], 24), static_cast<uint32_t>(second));
  EXPECT_EQ(U16At(*flags[0], 28), 0);
  EXPECT_EQ(U32At(*flags[1], 24), 0u);
  EXPECT_EQ(U16At(*flags[1], 28), kChannelDefault | 8);
  scene.Inspect([&](TChannels& channels, TPlayerTable&) REQUIRES(channels) {
    EXPECT_EQ(channels.DefaultChannelId(), 0);
    EXPECT_EQ(channels.FindChannel(second)->Flags & kChannelDefault, 0);
  });
}

TEST(ChannelSettings, UnmoderatingStripsOperatorVoiceAndRequests) {
  TChannelScene scene;
  // A moderated channel, so that operator, voice and voice requests apply there.
  const int32_t room = scene.AddChannel("Room", -1, kChannelModerated);
  TRequest(scene["User"], 303, 58).U32(24, room).Send();
  scene.Collect();
  const uint32_t user = scene.Id("User");
  // The privileges and the voice request are planted directly in the player table, not through
  // commands.
  scene.Inspect([&](TChannels&, auto& players) {
    for (auto& p : players) {
      if (p->PlayerId == user) {
        p->ChannelPrivileges = kOperator | kVoice;
        p->PlayerFlags |= kVoiceRequested;
      }
    }
  });
  // Flags 0 unmoderates the channel.
  TRequest(scene["Admin"], 205, 32).U32(24, room).U16(28, 0).U16(30, 3).Send();
  auto got = scene.Collect();
  for (const char* name : {"Admin", "User", "Other"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(OfCode(got[name], 113).size(), 1u);
    // One 104 with the voice-request flag cleared. Two 106s follow, one for each privilege
    // removed.
    auto flags = OfCode(got[name], 104);
    ASSERT_EQ(flags.size(), 1u);
    EXPECT_EQ(U32At(*flags[0], 28) & kVoiceRequested, 0u);
    auto privileges = OfCode(got[name], 106);
    ASSERT_EQ(privileges.size(), 2u);
    EXPECT_EQ(privileges[0]->Data()[28], 3);  // revoked by the server
    EXPECT_EQ(privileges[0]->Data()[29], 1);  // Operator
    EXPECT_EQ(privileges[1]->Data()[29], 2);  // Voice
    EXPECT_EQ(U32At(*privileges[1], 30), 0u);
  }
  // Record returns a copy of the server's stored player, read after the change.
  TClientObject record = scene.Record("User");
  EXPECT_EQ(record.ChannelPrivileges, 0);
  EXPECT_EQ(record.PlayerFlags & kVoiceRequested, 0u);
}

// A 211 request of 230 bytes carries every channel setting at once. Offsets 32 to 35 stay zero.
uint32_t SetChannel(THandlerPlayer& s, const TChannel& c, const std::string& password) {
  return TRequest(s, 211, 230)
      .U32(24, c.Id)
      .U16(28, c.Flags)
      .U16(30, c.Codec)
      .Str(36, 29, c.Name)
      .Str(66, 29, c.Topic)
      .Str(96, 99, c.Description)
      .U16(196, c.Order)
      .U16(198, c.MaxUsers)
      .Str(200, 29, password)
      .Send();
}

TEST(ChannelSettings, SetChannelChangesOnlyWhatDiffers) {
  TChannelScene scene;
  TChannel top;
  // The password is planted directly in the stored channel, and Top's current settings are copied,
  // so that a request can repeat them unchanged.
  scene.Inspect([&](TChannels& channels, TPlayerTable&) REQUIRES(channels) {
    TChannel* c = channels.FindChannel(scene.top);
    c->Password = "keep";
    c->Flags |= kChannelHasPassword;
    top.Id = c->Id;
    top.Flags = c->Flags;
    top.Codec = c->Codec;
    top.Name = c->Name;
    top.Topic = c->Topic;
    top.Description = c->Description;
    top.Order = c->Order;
    top.MaxUsers = c->MaxUsers;
  });
  TChannel wanted = top;
  wanted.Name = "N";
  wanted.Topic = "T";
  wanted.Description = "D";
  wanted.Order = 3;
  wanted.MaxUsers = 4;
  // Flags stay the same, including HasPassword, and five values change.
  SetChannel(scene["Admin"], wanted, "");  // HasPassword and no password: keep it
  auto got = scene.Collect();
  // One notification for each changed value, in the order the test expects.
  EXPECT_EQ(testing::Codes(got["Other"]), (std::vector<int16_t>{111, 114, 116, 117, 112}));
  scene.Inspect([&](TChannels& channels, TPlayerTable&) REQUIRES(channels) {
    TChannel* c = channels.FindChannel(scene.top);
    EXPECT_EQ(c->Password, "keep");
    EXPECT_EQ(c->Name, "N");
    EXPECT_EQ(c->MaxUsers, 4);
  });

  // Only the flags differ now, so 113 is the only notification, and the stored password is
  // cleared.
  wanted.Flags = kChannelSubChannels | kChannelModerated;  // no HasPassword
  SetChannel(scene["Admin"], wanted, "");                  // clears the password
  got = scene.Collect();
  EXPECT_EQ(testing::Codes(got["Other"]), (std::vector<int16_t>{113}));
  EXPECT_EQ(U16At(*OfCode(got["Other"], 113)[0], 28), kChannelSubChannels | kChannelModerated);
  scene.Inspect([&](TChannels& channels, TPlayerTable&) REQUIRES(channels) {
    EXPECT_TRUE(channels.FindChannel(scene.top)->Password.empty());
  });

  // Only the id and the flags are set. The refusal must come from channel 0 losing Default.
  TChannel the_default;
  the_default.Id = 0;
  the_default.Flags = 8;  // without Default
  ExpectRefused(
      scene, "Admin", -117, [&](THandlerPlayer& s) { return SetChannel(s, the_default, ""); },
      "default channel losing its flag");
  ExpectRefused(
      scene, "Admin", -102,
      [&](THandlerPlayer& s) {
        TChannel none;
        none.Id = 99;
        return SetChannel(s, none, "");
      },
      "no channel");
  ExpectRefused(
      scene, "User", -1007, [&](THandlerPlayer& s) { return SetChannel(s, wanted, ""); },
      "not a moderator");
  // A channel administrator who is no server administrator cannot make a default.
  const uint32_t user = scene.Id("User");
  // Channel administrator rights are planted directly, without server administrator rights.
  scene.Inspect([&](TChannels&, auto& players) {
    for (auto& p : players) {
      if (p->PlayerId == user) p->ChannelPrivileges = kChannelAdmin;
    }
  });
  TChannel with_default = wanted;
  with_default.Flags |= kChannelDefault;
  // Adding Default needs a server administrator, so a channel administrator is refused with -1000.
  ExpectRefused(
      scene, "User", -1000, [&](THandlerPlayer& s) { return SetChannel(s, with_default, ""); },
      "default by a channel administrator");
}

// A rename is held to the name rule of a new channel: two channels that
// differ only in letter case would not both survive the store.
TEST(ChannelSettings, RenamesMayNotTakeANameInUse) {
  TChannelScene scene;
  // Sub2 is a sibling of Sub under Top.
  const int32_t sub2 = scene.AddChannel("Sub2", scene.top, 0);
  // Reads a stored name while the channels are locked.
  auto name_of = [&](int32_t id) {
    std::string name;
    scene.Inspect([&](TChannels& channels, TPlayerTable&)
                      REQUIRES(channels) { name = channels.FindChannel(id)->Name.str(); });
    return name;
  };
  auto rename = [](int32_t channel, const std::string& name) {
    return [=](THandlerPlayer& s) {
      return TRequest(s, 206, 58).U32(24, channel).Str(28, 29, name).Send();
    };
  };
  // Starts from the stored channel, so that the name is the only difference the server sees.
  auto set_channel = [&](int32_t channel, const std::string& name) {
    return [&, channel, name](THandlerPlayer& s) {
      TChannel wanted;
      scene.Inspect([&](TChannels& channels, TPlayerTable&)
                        REQUIRES(channels) { wanted = *channels.FindChannel(channel); });
      wanted.Name = name;
      return SetChannel(s, wanted, "");
    };
  };
  struct Case {
    const char* what;
    std::function<uint32_t(THandlerPlayer&)> send;
  };
  // Every case uses a name already taken in the same scope, in any letter case, and must get -114.
  const Case refused[] = {
      {"206: top-level, another top-level's name in other case", rename(scene.flat, "tOP")},
      {"206: top-level, a subchannel's name", rename(scene.flat, "sub2")},
      {"206: subchannel, a sibling's name", rename(scene.sub, "SUB2")},
      {"211: top-level, another top-level's name", set_channel(scene.flat, "TOP")},
      {"211: subchannel, a sibling's name", set_channel(sub2, "sub")},
  };
  // After the refusals, all three names must still be as they were.
  for (const Case& c : refused) ExpectRefused(scene, "Admin", -114, c.send, c.what);
  EXPECT_EQ(name_of(scene.flat), "Flat");
  EXPECT_EQ(name_of(scene.sub), "Sub");
  EXPECT_EQ(name_of(sub2), "Sub2");

  // A channel's own name in other letter case is no clash.
  rename(scene.flat, "FLAT")(scene["Admin"]);
  // The 206 and the 211 each change a name, so User receives two 111 notifications.
  set_channel(scene.sub, "SUB")(scene["Admin"]);
  auto got = scene.Collect();
  EXPECT_EQ(OfCode(got["User"], 111).size(), 2u);
  EXPECT_EQ(name_of(scene.flat), "FLAT");
  EXPECT_EQ(name_of(scene.sub), "SUB");
}

TEST(DeleteChannel, RefusalsAndFamilyDeletion) {
  TChannelScene scene;
  const int32_t sub2 = scene.AddChannel("Sub2", scene.top, 0);
  auto del = [](int32_t channel) {
    return [=](THandlerPlayer& s) { return TRequest(s, 209, 28).U32(24, channel).Send(); };
  };
  ExpectRefused(scene, "Admin", -102, del(99), "no channel");
  ExpectRefused(scene, "User", -1000, del(scene.top), "top-level by a player");
  ExpectRefused(scene, "User", -1008, del(scene.sub), "subchannel by a player");
  // Everyone joined channel 0 and is still there, so it cannot be deleted with -109.
  ExpectRefused(scene, "Admin", -109, del(0), "the default channel with players in it");
  // Empty default takes the Default flag. Deleting it is refused with -117 even though it has no
  // players.
  const int32_t empty_default = scene.AddChannel("Empty default", -1, kChannelDefault);
  ExpectRefused(scene, "Admin", -117, del(empty_default), "the default channel");
  // Other in Sub2 blocks deleting Top, because the subchannel's players count. Other then returns
  // to channel 0.
  TRequest(scene["Other"], 303, 58).U32(24, sub2).Send();
  scene.Collect();
  ExpectRefused(scene, "Admin", -109, del(scene.top), "a player in a subchannel");
  TRequest(scene["Other"], 303, 58).U32(24, 0).Send();
  scene.Collect();

  // Deleting Top removes its whole family: three 115s to everybody.
  del(scene.top)(scene["Admin"]);
  auto got = scene.Collect();
  EXPECT_EQ(Receivers(got, 115), (Names{"Admin", "User", "Other"}));
  auto deleted = OfCode(got["User"], 115);
  ASSERT_EQ(deleted.size(), 3u);
  EXPECT_EQ(U16At(*deleted[0], 24), sub2);  // later subchannels first
  EXPECT_EQ(U16At(*deleted[1], 24), scene.sub);
  EXPECT_EQ(U16At(*deleted[2], 24), scene.top);
  // Every 115 ends with the deleter's id, shown here on the last one.
  EXPECT_EQ(U32At(*deleted[2], 26), scene.Id("Admin"));
  scene.Inspect([&](TChannels& channels, TPlayerTable&) REQUIRES(channels) {
    EXPECT_EQ(channels.FindChannel(scene.top), nullptr);
    EXPECT_EQ(channels.FindChannel(scene.sub), nullptr);
  });
}

// SetChannel can give a subchannel Default; its family must then survive a
// delete, and the sender must hear why.
TEST(DeleteChannel, AFamilyHoldingTheDefaultIsRefusedWithAnAnswer) {
  TChannelScene scene;
  // An unregistered top-level channel that allows subchannels.
  const int32_t family = scene.AddChannel("Family", -1, kChannelSubChannels | kChannelUnregistered);
  // Home, the subchannel, takes Default away from channel 0.
  const int32_t home = scene.AddChannel("Home", family, kChannelDefault);
  ExpectRefused(
      scene, "Admin", -117,
      [&](THandlerPlayer& s) { return TRequest(s, 209, 28).U32(24, family).Send(); },
      "a top-level channel whose subchannel holds Default");

  // The last player leaving the unregistered family does not take it along
  // either; nobody asked, so nobody is told.
  TRequest(scene["Other"], 303, 58).U32(24, family).Send();
  // Other has entered Family and now leaves it empty. An empty unregistered channel would
  // otherwise be deleted, but Family holds the default.
  scene.Collect();
  TRequest(scene["Other"], 303, 58).U32(24, scene.top).Send();
  auto got = scene.Collect();
  EXPECT_TRUE(Receivers(got, 115).empty());
  // No error reply either, since no delete request was sent.
  EXPECT_TRUE(OfCode(got["Other"], -117).empty());
  // Both channels remain and the default stays on Home.
  scene.Inspect([&](TChannels& channels, TPlayerTable&) REQUIRES(channels) {
    EXPECT_NE(channels.FindChannel(family), nullptr);
    EXPECT_NE(channels.FindChannel(home), nullptr);
    EXPECT_EQ(channels.DefaultChannelId(), home);
  });
}

}  // namespace
}  // namespace halvane
