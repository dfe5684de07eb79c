// Switching, kicks, privileges, registration, information and text, through
// the listener's handler on the test's thread: each command's success path
// with its notifications and receivers, and its refusals.
#include <gtest/gtest.h>

#include "persistence/user_store.h"
#include "protocol/packet_headers.h"
#include "support/recording_log.h"
#include "voice/command_check.h"

namespace halvane {
namespace {

using testing::Codes;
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

// Sends request 303, 58 bytes long, with the channel id at offset 24 and a password of up to 29
// characters at 28; returns whatever Send returns.
uint32_t Switch(THandlerPlayer& c, int32_t channel, const std::string& password = "") {
  return TRequest(c, 303, 58).U32(24, channel).Str(28, 29, password).Send();
}

// Request 306 changes channel privileges and 307 player privileges. Both put the target id at 24,
// the action at 28 (0 grants, 2 revokes) and the bit number at 29.
uint32_t Privilege(THandlerPlayer& c, int16_t code, uint32_t player, uint8_t action, uint8_t bit) {
  return TRequest(c, code, 30).U32(24, player).U8(28, action).U8(29, bit).Send();
}

// Writes the record directly through Inspect, bypassing the handler and sending no notification.
// Channel privileges are replaced, while the flags are only ORed in.
void SetPrivileges(THandlerScene& scene, const std::string& name, uint16_t channel_privileges,
                   uint32_t add_flags = 0) {
  const uint32_t id = scene.Id(name);
  scene.Inspect([&](TChannels&, auto& players) {
    for (auto& p : players) {
      if (p->PlayerId == id) {
        p->ChannelPrivileges = channel_privileges;
        p->PlayerFlags |= add_flags;
      }
    }
  });
}

// An administrator, a registered player and two anonymous ones on a clan
// server, with a locked channel family, a small channel and a moderated one.
struct TPlayerScene : THandlerScene {
  // Join order gives Admin, Reg, User and Other; Names lists in the tests follow that order. Small
  // has room for one player, and Locked's password "secret" also guards LockedSub.
  explicit TPlayerScene(testing::TServerOptions options = {}) : THandlerScene(options) {
    server.AddAccount("admin", "pw", kServerAdmin);
    server.AddAccount("reg", "regpw", 0);
    locked = AddChannel("Locked", -1, kChannelSubChannels, "secret");
    locked_sub = AddChannel("LockedSub", locked, 0);
    small = AddChannel("Small", -1, 0, "", 1);
    moderated = AddChannel("Moderated", -1, kChannelModerated);
    Join("Admin", "", "admin", "pw");
    Join("Reg", "", "reg", "regpw");
    Join("User");
    Join("Other");
  }
  // Ids returned by AddChannel, used as switch targets.
  int32_t locked, locked_sub, small, moderated;
};

TEST(SwitchChannel, RefusalsAndPasswords) {
  TPlayerScene scene;
  // Other takes Small's only place, so User's switch there is refused as full.
  Switch(scene["Other"], scene.small);
  scene.Collect();
  // Returns a switch with the channel and password copied in, so it can run after the arguments
  // are gone.
  auto to = [](int32_t channel, std::string pw = "") {
    return [=](THandlerPlayer& s) { return Switch(s, channel, pw); };
  };
  ExpectRefused(scene, "User", -102, to(99), "no channel");
  ExpectRefused(scene, "User", -110, to(scene.locked), "password required");
  ExpectRefused(scene, "User", -111, to(scene.locked, "guess"), "wrong password");
  // LockedSub has no password of its own; it is refused with -110 because the parent's password is
  // missing.
  ExpectRefused(scene, "User", -110, to(scene.locked_sub), "the parent's password guards");
  ExpectRefused(scene, "User", -113, to(scene.small), "channel full");
  ExpectRefused(scene, "Admin", -102, to(99), "no channel, administrator");

  // The wrong-password answer names the channel.
  Switch(scene["User"], scene.locked, "guess");
  // The refusal is the only packet User gets, and it carries the target channel at offset 30.
  auto wrong = std::move(scene.Collect()["User"]);
  ASSERT_EQ(wrong.size(), 1u);
  EXPECT_EQ(U32At(*wrong[0], 30), static_cast<uint32_t>(scene.locked));

  // The parent's password opens the subchannel.
  Switch(scene["User"], scene.locked_sub, "secret");
  scene.Collect();
  EXPECT_EQ(scene.Record("User").ChannelId, static_cast<uint32_t>(scene.locked_sub));
  // Small is still full with Other, yet the administrator's switch succeeds.
  Switch(scene["Admin"], scene.small);  // administrators pass every test
  scene.Collect();
  EXPECT_EQ(scene.Record("Admin").ChannelId, static_cast<uint32_t>(scene.small));
}

TEST(SwitchChannel, ClanServerTellsEverybody) {
  TPlayerScene scene;
  Switch(scene["User"], scene.moderated);
  auto got = scene.Collect();
  // On a clan server every player gets both the move (103) and the flags packet (104), the mover
  // included.
  EXPECT_EQ(Receivers(got, 103), (Names{"Admin", "Reg", "User", "Other"}));
  EXPECT_EQ(Receivers(got, 104), (Names{"Admin", "Reg", "User", "Other"}));
  EXPECT_EQ(Codes(got["Other"]), (std::vector<int16_t>{103, 104}));
  const TPacket& moved = *OfCode(got["Reg"], 103)[0];
  EXPECT_EQ(U32At(moved, 24), scene.Id("User"));
  // The move packet holds the mover at 24, the old channel (0) at 28, the new one at 32 and the
  // privileges at 36.
  EXPECT_EQ(U32At(moved, 28), 0u);
  EXPECT_EQ(U32At(moved, 32), static_cast<uint32_t>(scene.moderated));
  EXPECT_EQ(U16At(moved, 36), 0);
}

TEST(SwitchChannel, PublicServerShowsTheNewFamily) {
  TPlayerScene scene({.ServerType = 2});
  Switch(scene["Reg"], scene.moderated);
  Switch(scene["Other"], scene.moderated);
  scene.Collect();
  // User leaves Admin in the default channel and joins Reg and Other.
  Switch(scene["User"], scene.moderated);
  auto got = scene.Collect();
  auto left = OfCode(got["Admin"], 101);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(U32At(*left[0], 24), scene.Id("User"));
  // Admin loses sight of User: PlayerLeft with reason 6.
  EXPECT_EQ(U16At(*left[0], 28), 6);
  EXPECT_EQ(Receivers(got, 103), (Names{"User"}));
  // Reg and Other get PlayerJoined (100) for User, and only User gets the move packet (103).
  EXPECT_EQ(Receivers(got, 100), (Names{"Reg", "Other"}));
  EXPECT_EQ(Receivers(got, 104), (Names{"User", "Reg", "Other"}));
  auto visible = OfCode(got["User"], 108);
  ASSERT_EQ(visible.size(), 1u);
  // The 108 packet lists the two players User can now see, with entries 46 bytes apart: Reg at 28
  // and Other at 74.
  EXPECT_EQ(U32At(*visible[0], 24), 2u);
  EXPECT_EQ(U32At(*visible[0], 28), scene.Id("Reg"));
  EXPECT_EQ(U32At(*visible[0], 74), scene.Id("Other"));
}

TEST(SwitchChannel, FamilyFlagAndAutomaticPrivileges) {
  TPlayerScene scene;
  // The family flag survives moves between top-level channels (both have no
  // parent) and into a subchannel of the channel, not a move out of a family.
  TRequest(scene["Reg"], 304, 28).U32(24, kFamilyFlag).Send();
  Switch(scene["Reg"], scene.locked, "secret");
  scene.Collect();
  EXPECT_TRUE(scene.Record("Reg").PlayerFlags & kFamilyFlag);
  Switch(scene["Reg"], scene.locked_sub, "secret");
  scene.Collect();
  EXPECT_EQ(scene.Record("Reg").ChannelId, static_cast<uint32_t>(scene.locked_sub));
  EXPECT_TRUE(scene.Record("Reg").PlayerFlags & kFamilyFlag);

  // Stored privileges of the family come back on entering, with the automatic ones.
  scene.Inspect([&](TChannels& channels, TPlayerTable&) REQUIRES(channels) {
    // Stores auto-operator and auto-voice for account "reg" in Moderated, as a grant would.
    channels.SetUserPrivileges(scene.moderated, "reg", kAutoOperator | kAutoVoice);
  });
  Switch(scene["Reg"], scene.moderated);
  auto got = scene.Collect();
  // Entering Moderated restores the stored automatic bits and adds Operator and Voice on top of
  // them.
  EXPECT_EQ(scene.Record("Reg").ChannelPrivileges, kAutoOperator | kAutoVoice | kOperator | kVoice);
  EXPECT_EQ(U16At(*OfCode(got["User"], 103)[0], 36),
            kAutoOperator | kAutoVoice | kOperator | kVoice);
  // Moderated is a top-level channel outside Locked's family, yet the flag is cleared here while
  // the earlier move between top-level channels kept it, so the move into a subchannel is not what
  // decides.
  EXPECT_FALSE(scene.Record("Reg").PlayerFlags & kFamilyFlag);
}

TEST(Kicks, FromServerAndFromChannel) {
  TPlayerScene scene;
  // code and target are copied into the returned lambda because it runs after kick's parameters
  // are gone; the scene is captured by reference.
  auto kick = [&](int16_t code, const std::string& target) {
    return [&, code, target](THandlerPlayer& s) {
      // Kick requests are 58 bytes long: the target id at 24 and a reason of up to 29 characters
      // at 28.
      return TRequest(s, code, 58).U32(24, scene.Id(target)).Str(28, 29, "bye").Send();
    };
  };
  ExpectRefused(
      scene, "Admin", -100,
      [](THandlerPlayer& s) { return TRequest(s, 301, 58).U32(24, 99).Send(); }, "no such player");
  ExpectRefused(scene, "User", -1007, kick(301, "Other"), "kick by a player");
  ExpectRefused(scene, "User", -1007, kick(302, "Other"), "channel kick by a player");

  // From the channel: everybody who sees the target is told, it lands in
  // the default channel with its stored privileges there.
  Switch(scene["Reg"], scene.moderated);
  scene.Collect();
  // Reg's stored privilege in channel 0 is Voice, so the kick below lands Reg there with Voice.
  scene.Inspect([&](TChannels& channels, TPlayerTable&)
                    REQUIRES(channels) { channels.SetUserPrivileges(0, "reg", kVoice); });
  kick(302, "Reg")(scene["Admin"]);
  auto got = scene.Collect();
  EXPECT_EQ(Receivers(got, 102), (Names{"Admin", "Reg", "User", "Other"}));
  const TPacket& kicked = *OfCode(got["User"], 102)[0];
  // The channel kick packet is 68 bytes: target, old channel, new channel 0, the privileges
  // applied there and the reason.
  EXPECT_EQ(kicked.Size(), 68u);
  EXPECT_EQ(U32At(kicked, 24), scene.Id("Reg"));
  EXPECT_EQ(U32At(kicked, 28), static_cast<uint32_t>(scene.moderated));
  EXPECT_EQ(U32At(kicked, 32), 0u);
  EXPECT_EQ(U16At(kicked, 36), kVoice);
  EXPECT_EQ(StrAt(kicked, 38, 29), "bye");
  EXPECT_EQ(scene.Record("Reg").ChannelId, 0u);

  // From the server: PlayerLeft with reason 2, the kicker and the text; the
  // target's connection closes and it leaves the table. The log says who
  // kicked whom.
  const uint32_t other = scene.Id("Other");
  const std::string other_nick = scene.Record("Other").NickName.str();
  testing::TLogRecorder recorder;
  kick(301, "Other")(scene["Admin"]);
  got = scene.Collect();
  EXPECT_EQ(Receivers(got, 101), (Names{"Admin", "Reg", "User", "Other"}));
  const TPacket& left = *OfCode(got["Reg"], 101)[0];
  EXPECT_EQ(U32At(left, 24), other);
  // Reason 2 marks a server kick; the kicker's id follows at 30 and the reason text at 34.
  EXPECT_EQ(U16At(left, 28), 2);
  EXPECT_EQ(U32At(left, 30), scene.Id("Admin"));
  EXPECT_EQ(StrAt(left, 34, 29), "bye");
  // Other is removed from the table, leaving three clients.
  EXPECT_EQ(scene.server.ClientCount(), 3u);
  EXPECT_TRUE(recorder.Log().Contains("player " + other_nick + " (id " + std::to_string(other) +
                                      ", login none) kicked from the server by player Admin: bye"))
      << (recorder.Log().Lines().empty() ? "" : recorder.Log().Lines().back().Message);
}

TEST(Privileges, ChannelPrivilegeRefusals) {
  TPlayerScene scene;
  const uint32_t user = scene.Id("User");
  // Other is given channel admin, operator and voice directly, so the grant cases below hit
  // "already".
  SetPrivileges(scene, "Other", kChannelAdmin | kOperator | kVoice);
  const uint32_t other = scene.Id("Other");
  struct Case {
    const char* what;
    const char* sender;
    uint32_t target;
    uint8_t action, bit;
    int16_t error;
  };
  // Bits count from 0: channel admin, operator, voice, auto-operator and auto-voice. The automatic
  // ones need an account, so anonymous User is refused with -1035. Any bit from 16 up, up to 255,
  // is refused with -2000.
  const Case cases[] = {
      {"no such player", "Admin", 99, 0, 1, -100},
      {"not a moderator", "User", other, 0, 1, -1007},
      {"already channel administrator", "Admin", other, 0, 0, -1021},
      {"already operator", "Admin", other, 0, 1, -1022},
      {"already voice", "Admin", other, 0, 2, -1023},
      {"auto-operator for an anonymous player", "Admin", user, 0, 3, -1035},
      {"auto-voice for an anonymous player", "Admin", user, 2, 4, -1035},
      {"no bit 16", "Admin", user, 0, 16, -2000},
      {"no bit 255", "Admin", user, 2, 255, -2000},
  };
  for (const Case& c : cases) {
    ExpectRefused(
        scene, c.sender, c.error,
        [&](THandlerPlayer& s) { return Privilege(s, 306, c.target, c.action, c.bit); }, c.what);
  }
  // None of the refusals changed User's privileges.
  EXPECT_EQ(scene.Record("User").ChannelPrivileges, 0);
}

TEST(Privileges, AutoOperatorIsStoredAndOperatorAdded) {
  TPlayerScene scene;
  const uint32_t reg = scene.Id("Reg");
  // Grants bit 3 (auto-operator) to Reg.
  Privilege(scene["Admin"], 306, reg, 0, 3);
  auto got = scene.Collect();
  auto changes = OfCode(got["User"], 106);
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0]->Data()[28], 0);
  EXPECT_EQ(changes[0]->Data()[29], 3);
  EXPECT_EQ(U32At(*changes[0], 30), scene.Id("Admin"));
  // The second change is the Operator grant that comes with auto-operator, sent with action 1 and
  // sender 0.
  EXPECT_EQ(changes[1]->Data()[28], 1);  // granted by the server
  EXPECT_EQ(changes[1]->Data()[29], 1);  // Operator
  EXPECT_EQ(U32At(*changes[1], 30), 0u);
  EXPECT_EQ(scene.Record("Reg").ChannelPrivileges, kAutoOperator | kOperator);
  scene.Inspect([&](TChannels& channels, TPlayerTable&) REQUIRES(channels) {
    // The automatic bit is stored under Reg's account in channel 0, and the lookup "REG" finds it
    // without case.
    EXPECT_EQ(channels.GetUserPrivileges(0, "REG"), kAutoOperator);
  });

  // Voice for a player who asked for it clears the request.
  Switch(scene["User"], scene.moderated);
  TRequest(scene["User"], 305, 54).Str(24, 29, "please").Send();
  scene.Collect();
  Privilege(scene["Admin"], 306, scene.Id("User"), 0, 2);
  got = scene.Collect();
  // Other gets a flags change (104), which clears the voice request, before the privilege change
  // (106).
  EXPECT_EQ(Codes(got["Other"]), (std::vector<int16_t>{104, 106}));
  EXPECT_EQ(scene.Record("User").ChannelPrivileges, kVoice);
  EXPECT_FALSE(scene.Record("User").PlayerFlags & kVoiceRequested);

  // Revoking clears the bit; other actions change nothing but are announced.
  Privilege(scene["Admin"], 306, scene.Id("User"), 2, 2);
  scene.Collect();
  EXPECT_EQ(scene.Record("User").ChannelPrivileges, 0);
}

TEST(Privileges, PlayerPrivilegesAndAccounts) {
  TPlayerScene scene;
  TFreeBase& db = scene.server.Db();
  const std::string key = scene.server.Record().ServerKey;
  ExpectRefused(
      scene, "Admin", -100, [](THandlerPlayer& s) { return Privilege(s, 307, 99, 0, 1); },
      "no such player");
  ExpectRefused(
      scene, "User", -1007,
      [&](THandlerPlayer& s) { return Privilege(s, 307, scene.Id("Other"), 0, 1); },
      "not a moderator");
  ExpectRefused(
      scene, "Admin", -2000,
      [&](THandlerPlayer& s) { return Privilege(s, 307, scene.Id("Other"), 0, 20); }, "no bit 20");

  // Granting writes the account of a registered player.
  Privilege(scene["Admin"], 307, scene.Id("Reg"), 0, 0);
  auto got = scene.Collect();
  EXPECT_EQ(Receivers(got, 107), (Names{"Admin", "Reg", "User", "Other"}));
  // Granting bit 0 (ServerAdmin) to the registered Reg is written to its stored account alongside
  // Registered.
  EXPECT_EQ(GetUser(db, "reg", key, false)->PlayerPrivileges, kServerAdmin | kRegistered);

  // Taking Registered away takes ServerAdmin too and deletes the account.
  Privilege(scene["Admin"], 307, scene.Id("Reg"), 2, 2);
  got = scene.Collect();
  auto changes = OfCode(got["User"], 107);
  ASSERT_EQ(changes.size(), 2u);
  // The first change takes ServerAdmin (bit 0) with action 3, the second Registered (bit 2) with
  // action 2.
  EXPECT_EQ(changes[0]->Data()[28], 3);
  EXPECT_EQ(changes[0]->Data()[29], 0);
  EXPECT_EQ(changes[1]->Data()[28], 2);
  EXPECT_EQ(changes[1]->Data()[29], 2);
  EXPECT_EQ(scene.Record("Reg").PlayerPrivileges, 0);
  // With Registered gone, the account is deleted as well.
  EXPECT_EQ(GetUser(db, "reg", key, false), nullptr);
}

TEST(Registration, RegisterSelfAndCreateAccount) {
  TPlayerScene scene;
  TFreeBase& db = scene.server.Db();
  const std::string key = scene.server.Record().ServerKey;
  auto register_as = [](const std::string& name) {
    return [=](THandlerPlayer& s) {
      // Request 308 is 84 bytes long: the account name at 24, the password at 54.
      return TRequest(s, 308, 84).Str(24, 29, name).Str(54, 29, "newpw").Send();
    };
  };
  ExpectRefused(scene, "Reg", -143, register_as("again"), "already registered");
  ExpectRefused(scene, "User", -140, register_as("user"), "registration not allowed");

  // Bit 1 of the player privileges allows registration.
  Privilege(scene["Admin"], 307, scene.Id("User"), 0, 1);  // AllowRegistration
  Privilege(scene["Admin"], 307, scene.Id("Other"), 0, 1);
  scene.Collect();
  // "REG" clashes with the existing account "reg" without case and is refused with -141.
  ExpectRefused(scene, "Other", -141, register_as("REG"), "name taken");
  // The refused name still stays in Other's LogInName.
  EXPECT_EQ(scene.Record("Other").LogInName, "REG");  // the names stay

  register_as("user")(scene["User"]);
  auto got = scene.Collect();
  EXPECT_EQ(Receivers(got, 107), (Names{"Admin", "Reg", "User", "Other"}));
  const TPacket& granted = *OfCode(got["Reg"], 107)[0];
  // Registration is announced to everybody as action 1 on bit 2, Registered.
  EXPECT_EQ(granted.Data()[28], 1);
  EXPECT_EQ(granted.Data()[29], 2);
  EXPECT_EQ(scene.Record("User").PlayerPrivileges, kRegistered);
  auto account = GetUser(db, "user", key, false);
  ASSERT_TRUE(account);
  EXPECT_EQ(account->LogInPassWord, "newpw");
  // The account records the new login name as its creator.
  EXPECT_EQ(account->RegisteredBy, "user");

  auto create = [](const std::string& name, uint8_t admin) {
    return [=](THandlerPlayer& s) {
      // Request 310 is 85 bytes long: the name at 24, the password at 54 and an admin byte at 84.
      return TRequest(s, 310, 85).Str(24, 29, name).Str(54, 29, "p").U8(84, admin).Send();
    };
  };
  ExpectRefused(scene, "User", -1000, create("x", 0), "account by a player");
  // "Admin" clashes with account "admin" without case.
  ExpectRefused(scene, "Admin", -141, create("Admin", 0), "account name taken");
  create("boss", 7)(scene["Admin"]);
  got = scene.Collect();
  // Creating an account answers only the creator with 311 and tells nobody else.
  EXPECT_EQ(Codes(got["Admin"]), (std::vector<int16_t>{311}));
  EXPECT_TRUE(got["User"].empty());
  account = GetUser(db, "boss", key, false);
  ASSERT_TRUE(account);
  // The admin byte 7 yields exactly kServerAdmin.
  EXPECT_EQ(account->PlayerPrivileges, kServerAdmin);
  // RegisteredBy holds the creator's login name, not its nick.
  EXPECT_EQ(account->RegisteredBy, "admin");
}

TEST(Information, PlayerAndServerInfo) {
  TPlayerScene scene;
  ExpectRefused(
      scene, "User", -100,
      [](THandlerPlayer& s) { return TRequest(s, 400, 28).U32(24, 99).Send(); }, "no such player");
  for (const char* asker : {"Admin", "User"}) {
    SCOPED_TRACE(asker);
    TRequest(scene[asker], 400, 28).U32(24, scene.Id("Reg")).Send();
    auto info = std::move(scene.Collect()[asker]);
    ASSERT_EQ(info.size(), 1u);
    const TPacket& p = *info[0];
    // The player info packet is 164 bytes whether or not the asker is an administrator.
    ASSERT_EQ(p.Size(), 164u);
    EXPECT_EQ(U32At(p, 24), scene.Id("Reg"));
    EXPECT_EQ(U16At(p, 44), 13);  // version word 3
    EXPECT_GT(U32At(p, 48), 0u);  // packets sent to it
    EXPECT_GT(U32At(p, 56), 0u);  // packets received from it
    const bool admin = std::string(asker) == "Admin";
    // Address and port are filled in only for an administrator; others get an empty string and 0.
    EXPECT_EQ(StrAt(p, 64, 29), admin ? "127.0.0.1" : "");
    EXPECT_EQ(U16At(p, 94), admin ? scene["Reg"].LocalPort() : 0);
    EXPECT_EQ(StrAt(p, 96, 29), "reg");
    EXPECT_EQ(U32At(p, 126), 0u);
    EXPECT_EQ(U16At(p, 132), kRegistered);
    EXPECT_EQ(StrAt(p, 134, 29), "Linux");
  }
  TRequest(scene["User"], 405, 24).Send();
  auto info = std::move(scene.Collect()["User"]);
  ASSERT_EQ(info.size(), 1u);
  const TPacket& p = *info[0];
  // The server info packet is 56 bytes.
  ASSERT_EQ(p.Size(), 56u);
  EXPECT_EQ(U16At(p, 28), 2);
  EXPECT_EQ(U16At(p, 32), 17);
  // The reported type is the clan type 1 with 4 added.
  EXPECT_EQ(U16At(p, 36), 1 | 4);
  EXPECT_EQ(U16At(p, 38), 2);
  EXPECT_GT(U32At(p, 40), 10u);
  // Offset 44 must exceed sixteen times offset 40.
  EXPECT_GT(U32At(p, 44), U32At(p, 40) * 16);
  EXPECT_GT(U32At(p, 48), 10u);
}

// The times a player and the server report come from the server's clock. Only
// the calendar moves here, so that no connection times out meanwhile.
TEST(Information, TimesFollowTheServersClock) {
  TPlayerScene scene;
  // Only the wall time moves below; the timeouts are never reached.
  TManualClock& clock = scene.server.Clock();
  const TDateTime joined = clock.WallDateTime();
  EXPECT_EQ(scene.Record("Reg").LoginTime, joined);
  EXPECT_EQ(scene.Record("Reg").LastActivity, joined);

  struct TAsk {
    int seconds_later;  // calendar moved before the asks
    bool reg_speaks;    // Reg sends a request after the asks
    uint32_t running, online, idle;
  };
  // Times are cumulative. Asks at 0 s and 90 s, then Reg speaks at 90 s, so the third ask at 120 s
  // finds Reg online 120 s but idle only 30 s.
  const TAsk asks[] = {
      {0, false, 0, 0, 0},
      {90, true, 90, 90, 90},  // Reg's request makes it active at 90 s
      {30, false, 120, 120, 30},
  };
  for (const TAsk& ask : asks) {
    SCOPED_TRACE(ask.running);
    clock.SetWallTime(clock.WallTime() + std::chrono::seconds(ask.seconds_later));
    TRequest(scene["Admin"], 405, 24).Send();
    TRequest(scene["Admin"], 400, 28).U32(24, scene.Id("Reg")).Send();
    const auto got = std::move(scene.Collect()["Admin"]);
    const auto server = OfCode(got, proto::kServerInfo);
    const auto reg = OfCode(got, proto::kPlayerInfo);
    ASSERT_EQ(server.size(), 1u);
    ASSERT_EQ(reg.size(), 1u);
    EXPECT_EQ(U32At(*server[0], 24), ask.running);  // the server's seconds running
    EXPECT_EQ(U32At(*reg[0], 28), ask.online);      // Reg's seconds online
    EXPECT_EQ(U32At(*reg[0], 36), ask.idle);        // and idle
    if (ask.reg_speaks) {
      // Reg's own request resets its idle time and gets exactly one reply.
      TRequest(scene["Reg"], 405, 24).Send();
      ASSERT_EQ(scene.Collect()["Reg"].size(), 1u);
    }
  }
}

TEST(Text, ToAChannelOrToEverybody) {
  TPlayerScene scene;
  Switch(scene["Other"], scene.moderated);
  scene.Collect();
  auto say = [](int32_t target) {
    return [=](THandlerPlayer& s) {
      // Request 430 is 288 bytes long: the text at 24 (up to 255 characters), a value at 280
      // copied into the packet, and the target channel at 284, where -1 is everybody.
      return TRequest(s, 430, 288).Str(24, 255, "hi").U32(280, 0xCAFE).I32(284, target).Send();
    };
  };
  ExpectRefused(scene, "User", -102, say(99), "no channel");
  say(0)(scene["User"]);
  auto got = scene.Collect();
  // Other sits in Moderated and misses text to channel 0; the sender gets its own text.
  EXPECT_EQ(Receivers(got, 130), (Names{"Admin", "Reg", "User"}));  // the sender too
  const TPacket& text = *OfCode(got["Admin"], 130)[0];
  EXPECT_EQ(text.Size(), 314u);
  EXPECT_EQ(StrAt(text, 24, 255), "hi");
  EXPECT_EQ(U32At(text, 280), 0xCAFEu);
  // The 314-byte text packet carries the sender's nick at 284.
  EXPECT_EQ(StrAt(text, 284, 29), "User");
  say(-1)(scene["Other"]);
  EXPECT_EQ(Receivers(scene.Collect(), 130), (Names{"Admin", "Reg", "User", "Other"}));
}

TEST(Text, RequestVoiceAndPlayerFlags) {
  TPlayerScene scene;
  auto ask = [](THandlerPlayer& s) { return TRequest(s, 305, 54).Str(24, 29, "may I").Send(); };
  // A voice request is only allowed in a moderated channel (-130).
  ExpectRefused(scene, "User", -130, ask, "channel not moderated");
  Switch(scene["User"], scene.moderated);
  scene.Collect();
  ask(scene["User"]);
  auto got = scene.Collect();
  EXPECT_EQ(Receivers(got, 105), (Names{"Admin", "Reg", "User", "Other"}));
  EXPECT_EQ(StrAt(*OfCode(got["Reg"], 105)[0], 28, 29), "may I");
  // A second request is refused with -131 while the first one is still pending.
  ExpectRefused(scene, "User", -131, ask, "already requested");

  // The flags value is taken as given and echoed at offset 28 of the 104 packet to every player.
  TRequest(scene["Other"], 304, 28).U32(24, 0xF0F0).Send();
  got = scene.Collect();
  EXPECT_EQ(Receivers(got, 104), (Names{"Admin", "Reg", "User", "Other"}));
  EXPECT_EQ(U32At(*OfCode(got["Admin"], 104)[0], 28), 0xF0F0u);
}

TEST(Dispatch, UnknownCodesAndShortRequestsChangeNothing) {
  TPlayerScene scene;
  // Code 9999 is unknown; 201 is sent 100 bytes long and 303 only 40 bytes instead of 58. None of
  // them may answer anyone or change anything.
  TRequest(scene["User"], 9999, 64).Send();
  TRequest(scene["User"], 201, 100).U16(24, kChannelUnregistered).Str(32, 29, "Short").Send();
  TRequest(scene["User"], 303, 40).U32(24, scene.moderated).Send();
  auto got = scene.Collect();
  for (auto& [name, packets] : got) EXPECT_TRUE(packets.empty()) << name;
  // The next request is handled normally.
  TRequest(scene["User"], 405, 24).Send();
  // The handler is still in step after the ignored requests: 405 gets its single 406 reply.
  EXPECT_EQ(Codes(scene.Collect()["User"]), (std::vector<int16_t>{406}));
  // The short switch to Moderated did not move User.
  EXPECT_EQ(scene.Record("User").ChannelId, 0u);
}

}  // namespace
}  // namespace halvane
