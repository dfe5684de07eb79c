// Login, JoinServer, visibility and leaving, over real UDP against an
// in-process server.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "channels/channels.h"
#include "protocol/codes.h"
#include "protocol/packet_headers.h"
#include "support/test_server.h"
#include "support/voice_wire.h"
#include "support/wait_until.h"
#include "transport/packet_buffers.h"

namespace halvane {
namespace {

using testing::WaitUntil;

using testing::CodeOf;
using testing::Codes;
using testing::OfCode;
using testing::TServerOptions;
using testing::TTestServer;
using testing::U16At;
using testing::U32At;

TClientLogin Nick(const std::string& nick) {
  TClientLogin login;
  login.NickName = nick;
  return login;
}

int32_t LoginResult(TTestServer& server, const TClientLogin& login) {
  auto client = server.NewClient();
  auto answer = client->Login(login);
  return answer ? answer->Result : 0;
}

TEST(Login, VersionPasswordAndNickRules) {
  TTestServer server({.ServerPassword = "secret"});
  server.AddAccount("alice", "alicepw", 0);

  struct Case {
    const char* what;
    TClientLogin login;
    int32_t expected;
  };
  // Takes the login by value, lets the change edit that copy and returns it, so building one case
  // never alters base or any other case.
  auto with = [](TClientLogin l, auto change) {
    change(l);
    return l;
  };
  // Every case starts from a login that carries the server password "secret", so each case differs
  // from an accepted login only in the rule it changes.
  const TClientLogin base = with(Nick("Nick"), [](TClientLogin& l) { l.Password = "secret"; });
  const Case cases[] = {
      {"version 2.0.12 too old",
       with(base,
            [](auto& l) {
              // The fourth word is 9 here, yet the login is still refused with -5, so a high
              // fourth word does not lift a version whose third word is 12.
              l.Version = {2, 0, 12, 9};
            }),
       -5},
      {"version 2.0.13 passes",
       with(base,
            [](auto& l) {
              l.Version = {2, 0, 13, 0};
            }),
       1},
      {"wrong server password", with(base, [](auto& l) { l.Password = "nope"; }), -1},
      {"empty nick", with(base, [](auto& l) { l.NickName = "  "; }), -1},
      {"nick server", with(base, [](auto& l) { l.NickName = "SeRvEr "; }), -1},
      {"unknown account", with(base, [](auto& l) { l.LogInName = "bob"; }), -21},
      {"wrong account password",
       with(base, [](auto& l) { l.LogInName = "alice", l.Password = "secret"; }), -21},
      {"account, flag 0: server password not needed",
       with(base, [](auto& l) { l.LogInName = "ALICE", l.Password = "alicepw", l.NickName = "A"; }),
       1},
      {"account, flag 1: server password needed too",
       with(base,
            [](auto& l) {
              // With ServerPasswordFlag 1 a matching account password is not enough: the login
              // also needs the server password, so it is refused with -1 though the account
              // matches.
              l.LogInName = "alice", l.Password = "alicepw", l.ServerPasswordFlag = 1,
              l.NickName = "B";
            }),
       -1},
  };
  // LoginResult opens a new client for every case, so no case reuses the connection of an earlier
  // one.
  for (const Case& c : cases) {
    EXPECT_EQ(LoginResult(server, c.login), c.expected) << c.what;
  }
}

TEST(Login, NickInUseAndMakeUnique) {
  TTestServer server;
  auto first = server.Join("Nick");
  // Nick comparison ignores case: "nICK" clashes with the joined "Nick" and is refused with -4.
  EXPECT_EQ(LoginResult(server, Nick("nICK")), -4);

  std::vector<std::unique_ptr<TVoiceClient>> clients;
  std::vector<std::string> nicks;
  // With MakeUnique a clash is renamed rather than refused: the two further "Nick" logins become
  // Nick1 and Nick2, and the blank and empty nicks become Guest1 and Guest2.
  for (const char* nick : {"Nick", "Nick", " ", ""}) {
    clients.push_back(server.NewClient());
    TClientLogin login = Nick(nick);
    login.MakeUnique = true;
    auto answer = clients.back()->Login(login);
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->Result, 1) << nick;
  }
  {
    // Reads the server's own client table under its lock, so the names come in table order: the
    // first joined "Nick" comes first, then the four renamed logins.
    TClientList& clients = *server.Record().Clients;
    TMutexLock lock(clients.Lock);
    for (auto& p : clients.Items) nicks.push_back(p->NickName);
  }
  EXPECT_EQ(nicks, (std::vector<std::string>{"Nick", "Nick1", "Nick2", "Guest1", "Guest2"}));
}

TEST(Login, ServerFullComesBeforeNickTests) {
  TTestServer server;  // 12 players
  std::vector<std::unique_ptr<TVoiceClient>> players;
  for (int i = 0; i < 12; ++i) players.push_back(server.Join("P" + std::to_string(i)));
  // The thirteenth login is refused with -2 for a full server.
  EXPECT_EQ(LoginResult(server, Nick("Thirteen")), -2);
  // While the server is full, a reserved nick still gets -1 and a taken nick (matched without
  // case) gets -4 rather than -2.
  EXPECT_EQ(LoginResult(server, Nick("Server ")), -1);
  EXPECT_EQ(LoginResult(server, Nick("p0")), -4);
  // None of the refused logins adds a player.
  EXPECT_EQ(server.Server().Voice().PlayerCount(), 12u);
}

TEST(Login, ShortRequestsAreIgnoredAndOtherSizesReadAs88Bytes) {
  TTestServer server;
  auto client = server.NewClient();
  // Builds a login request of the given byte size with 13 at offset 84 and a valid checksum, so
  // the two sends below differ only in their size.
  auto request = [](size_t size) {
    PacketPtr p = NewMaintenance(kMaintLoginRequest, 0, 0, size);
    PutU16(p->Data(), 84, 13);
    if (size > 150) p->Data()[150] = 1, p->Data()[151] = 'N';  // a nick, for 180 bytes
    SetChecksum(*p);
    return p;
  };
  // Sends 87 bytes, one short of 88.
  client->SendRaw(request(87)->Bytes());
  // Probe joins and asks with request 405, so this line returns only after the listener has
  // handled events queued after the 87-byte request.
  testing::TRequest(*server.Join("Probe"), 405, 24).Send();  // a later event is handled
  // Only Probe holds a connection, so the 87-byte request left no trace in the connection table.
  EXPECT_EQ(server.Record().PacketBuffer->ConnectionCount(), 1);
  // 88 bytes: read as far as they go; the nick is empty, so refused with -1.
  auto other = server.NewClient();
  other->SendRaw(request(88)->Bytes());
  // (The reply goes to the sender's port; the test client expects it only
  // after Login(), so look at the server's table instead.)
  ASSERT_TRUE(WaitUntil([&] { return server.Record().PacketBuffer->ConnectionCount() == 2; }));
  // The 88-byte request got a connection (count 2) but no player: it was read and refused.
  EXPECT_EQ(server.Server().Voice().PlayerCount(), 1u);
}

// Every refusal keeps a connection (player id 0) to carry its reply. Past
// the bound of 256 the oldest goes, and a refusal whose connection timed out
// leaves the bookkeeping with it: neither may take the reply just queued.
TEST(Login, EveryTooOldLoginIsAnsweredPastTheBoundAndAfterTimeouts) {
  // The manual clock lets the test expire the 2 s login timeout at once, without waiting for it.
  TManualClock clock;
  TTestServer server({.Clock = &clock});
  TCustomPacketBuffer& buffer = *server.Record().PacketBuffer;
  auto client = server.NewClient();
  TClientLogin too_old = Nick("Old");
  too_old.Version = {2, 0, 12, 0};
  // Sends count too-old logins on one client, one after another; each must be answered with -5 and
  // player id 0, which is the connection kept for a refusal's reply.
  auto refuse = [&](int count, const char* phase) {
    for (int i = 0; i < count; ++i) {
      auto answer = client->Login(too_old, std::chrono::seconds(10));
      ASSERT_TRUE(answer) << phase << ": login " << i + 1 << " not answered";
      ASSERT_EQ(answer->Result, -5);
      ASSERT_EQ(answer->PlayerId, 0u);
    }
  };

  // The reply can overtake the listener's trimming of the oldest refused
  // connections, so the count is awaited rather than read once.
  auto count_settles_at = [&](int expected) {
    return WaitUntil([&] { return buffer.ConnectionCount() == expected; });
  };
  // After 300 refusals only the newest 256 connections remain.
  refuse(300, "first run");
  EXPECT_TRUE(count_settles_at(256)) << buffer.ConnectionCount();

  // All of them time out (2 s while logging in); the next request wakes the
  // listener, which ends them before it handles the request.
  clock.AdvanceMs(2001);
  refuse(1, "after the timeouts");
  // The timed-out 256 are gone; only the connection of this last refusal is left.
  EXPECT_TRUE(count_settles_at(1)) << buffer.ConnectionCount();
  refuse(300, "second run");
  EXPECT_TRUE(count_settles_at(256)) << buffer.ConnectionCount();

  clock.AdvanceMs(2001);
  refuse(20, "after the second timeouts");
  // 20 refusals stay below the bound, so the count settles at exactly 20.
  EXPECT_TRUE(count_settles_at(20)) << buffer.ConnectionCount();
  auto player = server.Join("Fresh");
  // Refused connections carry player id 0 and take no player id, so the first real player still
  // gets 1.
  EXPECT_EQ(player->PlayerId(), 1u);
}

TEST(Login, PlayerIdsRestartOnAnEmptyServer) {
  TTestServer server;
  auto a = server.Join("A");
  auto b = server.Join("B");
  EXPECT_EQ(a->PlayerId(), 1u);
  EXPECT_EQ(b->PlayerId(), 2u);
  ASSERT_TRUE(a->Logout());
  auto c = server.Join("C");
  // C gets 3, not A's freed 1: ids only grow while any player remains.
  EXPECT_EQ(c->PlayerId(), 3u);  // B is still there: no reuse
  ASSERT_TRUE(b->Logout());
  ASSERT_TRUE(c->Logout());
  // Waits for both the player count and the connection table to reach zero, since an id restarts
  // only on an empty server.
  ASSERT_TRUE(WaitUntil([&] {
    return server.Server().Voice().PlayerCount() == 0 &&
           server.Record().PacketBuffer->ConnectionCount() == 0;
  }));
  auto d = server.Join("D");
  EXPECT_EQ(d->PlayerId(), 1u);
}

TEST(Login, ReplyCarriesTheServerSettings) {
  TTestServer server({.ServerType = 2, .ServerFlags = 3, .ServerMaxUsers = 7});
  auto client = server.NewClient();
  auto answer = client->Login(Nick("N"));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->Result, 1);
  EXPECT_EQ(answer->ServerName, "Halvane Server");
  EXPECT_EQ(answer->Platform, "Win32");
  EXPECT_EQ(answer->Version, (std::array<uint16_t, 4>{2, 0, 17, 17}));
  // The reply reports the configured type 2 with 4 added.
  EXPECT_EQ(answer->ServerType, 2 | 4);  // bit 4 is always set while running
  EXPECT_EQ(answer->ServerFlags, 3);
  EXPECT_EQ(answer->MaxUsers, 7u);
  EXPECT_EQ(answer->CodecMask, 0x1Fu);
  EXPECT_EQ(answer->WelcomeMessage, "[Welcome to Halvane Server - https://halvane.org]");
  EXPECT_EQ(answer->PlayerId, 1u);
  // The connection id stays below 16777215.
  EXPECT_LT(answer->ConnectionId, 16777215u);
}

// Adds a channel straight into the server's table under its lock. By default it is top-level
// (parent -1) with flags 8. Ids follow the order of adding from 1, since the default channel is 0.
void AddChannel(TTestServer& server, const std::string& name, uint16_t max_users,
                const std::string& password = "", int32_t parent = -1, uint16_t flags = 8) {
  TChannels& channels = *server.Record().Channels;
  TChannelsLock lock(channels);
  auto channel = std::make_unique<TChannel>();
  channel->Name = name;
  channel->MaxUsers = max_users;
  channel->Password = password;
  channel->Parent = parent;
  channel->Flags = flags;
  // A negative result from AddChannel fails the test and names the channel.
  EXPECT_GE(channels.AddChannel(std::move(channel)), 0) << name;
}

uint32_t ChannelOf(TTestServer& server, uint32_t player_id) {
  TClientList& clients = *server.Record().Clients;
  TMutexLock lock(clients.Lock);
  for (auto& p : clients.Items) {
    if (p->PlayerId == player_id) return p->ChannelId;
  }
  // 0xFFFFFFFF stands for a player not in the table and matches no expected channel below.
  return 0xFFFFFFFF;
}

TEST(JoinServer, TargetChannelOrDefaultAndAllLists) {
  TTestServer server;
  AddChannel(server, "Full", 1);            // id 1
  AddChannel(server, "Locked", 10, "pw");   // id 2
  AddChannel(server, "Sub", 10, "", 2, 0);  // id 3, under Locked
  auto occupant = server.Join("Occupant", "Full");
  ASSERT_EQ(ChannelOf(server, occupant->PlayerId()), 1u);

  struct Case {
    std::string channel, subchannel, password;
    uint32_t expected_channel;
  };
  // Channel names match without case ("full", "LOCKED"); every refused case expects the default
  // channel 0.
  const Case cases[] = {
      {"full", "", "", 0},         // full: stays in the default channel
      {"Locked", "", "", 0},       // password required
      {"Locked", "", "wrong", 0},  // wrong password
      {"LOCKED", "", "pw", 2},
      {"Locked", "sub", "pw", 3},  // the parent's password guards the subchannel
      {"Locked", "sub", "", 0},
      {"Nowhere", "", "", 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    auto client = server.NewClient();
    auto answer = client->Login(Nick("P" + std::to_string(n++)));
    ASSERT_TRUE(answer && answer->Result == 1);
    // Join succeeds even when the target channel is refused; the player then lands in channel 0.
    ASSERT_TRUE(client->Join(c.channel, c.subchannel, c.password)) << c.channel;
    EXPECT_EQ(ChannelOf(server, client->PlayerId()), c.expected_channel)
        << c.channel << "/" << c.subchannel << "/" << c.password;
    auto packets = client->TakeAll();
    // Four channels: two ChannelList packets (3 + 1), then players, then LoginEnd.
    std::vector<int16_t> codes = Codes(packets);
    ASSERT_GE(codes.size(), 4u);
    EXPECT_EQ(codes[0], 6);
    EXPECT_EQ(codes[1], 6);
    // The count at offset 24 of each ChannelList packet: 3 channels in the first and 1 in the
    // second.
    EXPECT_EQ(U32At(*packets[0], 24), 3u);
    EXPECT_EQ(U32At(*packets[1], 24), 1u);
    EXPECT_EQ(codes[2], 7);
    EXPECT_EQ(codes.back(), 8);
    ASSERT_TRUE(client->Logout());
  }
}

// Which players a newcomer's PlayerList names, on a clan and on a public server.
std::set<uint32_t> ListedPlayers(const std::deque<PacketPtr>& packets) {
  std::set<uint32_t> ids;
  for (const TPacket* list : OfCode(packets, 7)) {
    uint32_t count = U32At(*list, 24);
    // Entries are 46 bytes each from offset 28, each beginning with the player id.
    for (uint32_t i = 0; i < count; ++i) ids.insert(U32At(*list, 28 + 46 * i));
  }
  return ids;
}

TEST(JoinServer, PlayerListOfClanAndPublicServers) {
  // Type 1 is the clan server, type 2 the public one.
  for (uint16_t type : {1, 2}) {
    TTestServer server({.ServerType = type, .ServerMaxUsers = 20});
    AddChannel(server, "Other", 10);
    auto in_default = server.Join("A");
    auto elsewhere = server.Join("B", "Other");
    std::vector<std::unique_ptr<TVoiceClient>> crowd;
    for (int i = 0; i < 11; ++i) crowd.push_back(server.Join("C" + std::to_string(i)));

    auto newcomer = server.NewClient();
    auto answer = newcomer->Login(Nick("New"));
    ASSERT_TRUE(answer && answer->Result == 1);
    ASSERT_TRUE(newcomer->Join());
    auto packets = newcomer->TakeAll();
    std::set<uint32_t> listed = ListedPlayers(packets);
    EXPECT_TRUE(listed.count(newcomer->PlayerId()));
    EXPECT_TRUE(listed.count(in_default->PlayerId()));
    // B in "Other" is listed only on the clan server; on the public one the newcomer sees only its
    // own channel.
    EXPECT_EQ(listed.count(elsewhere->PlayerId()), type == 1 ? 1u : 0u) << "type " << type;
    // 14 is A, B, eleven crowd players and the newcomer; the public server lists 13, leaving out
    // B.
    EXPECT_EQ(listed.size(), type == 1 ? 14u : 13u);
    EXPECT_EQ(OfCode(packets, 7).size(), 2u);  // ten per packet

    // PlayerJoined reaches those who can see the newcomer.
    auto joined = [&](const TPacket& p) {
      return CodeOf(p) == 100 && U32At(p, 24) == newcomer->PlayerId();
    };
    EXPECT_TRUE(in_default->WaitFor(joined));
    // Where a PlayerJoined is expected B waits 2000 ms; where none should come, 200 ms keeps the
    // negative check short.
    EXPECT_EQ(
        elsewhere->WaitFor(joined, std::chrono::milliseconds(type == 1 ? 2000 : 200)) != nullptr,
        type == 1);
  }
}

TEST(Leaving, LogoutAnnouncesOnceAndClosesTheConnection) {
  TTestServer server;
  auto a = server.Join("A");
  auto b = server.Join("B");
  // Waits 50 ms and drains A's queue, so the joins have settled before A logs out.
  a->TakeAllAfter(std::chrono::milliseconds(50));
  const uint32_t a_id = a->PlayerId();
  ASSERT_TRUE(a->Logout());
  ASSERT_TRUE(WaitUntil([&] { return server.Server().Voice().PlayerCount() == 1; }));
  ASSERT_TRUE(WaitUntil([&] { return server.Record().PacketBuffer->ConnectionCount() == 1; }));
  auto left = b->WaitForCommand(101);
  ASSERT_TRUE(left);
  EXPECT_EQ(U32At(*left, 24), a_id);
  // A logout is announced with reason 1 in the 16-bit field at offset 28.
  EXPECT_EQ(U16At(*left, 28), 1);
  // A second PlayerLeft within 200 ms would mean the leave was announced twice.
  EXPECT_TRUE(OfCode(b->TakeAllAfter(std::chrono::milliseconds(200)), 101).empty()) << "once";
}

TEST(Leaving, TimedOutPlayerIsAnnouncedOnceWithReason3) {
  TManualClock clock;
  TTestServer server({.Clock = &clock});
  auto a = server.Join("A");
  auto b = server.Join("B");
  TCustomPacketBuffer& buffer = *server.Record().PacketBuffer;
  // Both connections must be fully connected before A falls silent, so the timeout that follows is
  // the connected one, not the 2 s login timeout.
  ASSERT_TRUE(WaitUntil([&] {
    return buffer.ConnectionState(a->PlayerId()) == TConnectionState::csConnected &&
           buffer.ConnectionState(b->PlayerId()) == TConnectionState::csConnected;
  }));
  // Drains B's queue, so the PlayerLeft awaited below is the one caused by A's silence.
  b->TakeAllAfter(std::chrono::milliseconds(50));
  const uint32_t a_id = a->PlayerId();
  a->Close();  // A falls silent

  // 14999 ms of silence is still within the timeout.
  clock.AdvanceMs(14999);
  // Request 304 with flags 0 is B's sign of life; it also wakes the listener, which checks
  // timeouts before handling it.
  testing::TRequest(*b, 304, 28).U32(24, 0).Send();  // B is alive; wakes the listener
  EXPECT_TRUE(b->WaitForCommand(104));
  EXPECT_EQ(server.Server().Voice().PlayerCount(), 2u);  // not yet

  // Now 15001 ms have passed since A's last packet, beyond the timeout.
  clock.AdvanceMs(2);
  testing::TRequest(*b, 304, 28).U32(24, 0).Send();
  ASSERT_TRUE(WaitUntil([&] { return server.Server().Voice().PlayerCount() == 1; }));
  auto left = b->WaitForCommand(101);
  ASSERT_TRUE(left);
  EXPECT_EQ(U32At(*left, 24), a_id);
  // A timed-out player is announced with reason 3.
  EXPECT_EQ(U16At(*left, 28), 3);
  EXPECT_TRUE(OfCode(b->TakeAllAfter(std::chrono::milliseconds(200)), 101).empty()) << "once";
  // Only B's connection remains; A's was closed with its player.
  EXPECT_EQ(buffer.ConnectionCount(), 1);
}

TEST(Transport, RepliesGoToTheLastAddressAndPortOfTheClient) {
  TTestServer server;
  auto a = server.Join("A");
  auto b = server.Join("B");
  const uint16_t old_port = b->LocalPort();
  // Rebind moves B to a new local port; the server learns the new port only from B's next packet.
  ASSERT_TRUE(b->Rebind());
  ASSERT_NE(b->LocalPort(), old_port);
  // B's next packet comes from the new port; the answer follows it there.
  testing::TRequest(*b, 405, 24).Send();
  auto info = b->WaitForCommand(406);
  ASSERT_TRUE(info);
  // The reply left from the server's port and reached B's new one.
  EXPECT_EQ(info->PeerPort, server.Port());  // it left from the server's port
  // And notifications caused by others follow too.
  testing::TRequest(*a, 430, 288).Str(24, 255, "hello").I32(284, -1).Send();
  auto text = b->WaitForCommand(130);
  ASSERT_TRUE(text);
  EXPECT_EQ(testing::StrAt(*text, 24, 255), "hello");
}

}  // namespace
}  // namespace halvane
