// The real halvane-server executable in a folder of its own, driven only by
// halvane-client: as a process (the way operators and scripts use it) and as
// a library where a test needs many clients or precise timing.
#include <gtest/gtest.h>
#include <signal.h>

#include <random>
#include <regex>
#include <thread>

#include "client/client_session.h"
#include "client/frame_file.h"
#include "client/protocol_text.h"
#include "client/requests.h"
#include "client_process.h"
#include "common/little_endian.h"
#include "harness/server_process.h"
#include "protocol/codes.h"
#include "protocol/packet_headers.h"
#include "support/temp_dir.h"

namespace halvane {
namespace {

using testing::RunClient;
using testing::TClientProcess;
using testing::TClientResult;

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    TServerProcessOptions options;
    options.Executable = testing::ServerExecutable();
    options.MaxUsers = 64;
    server_ = std::make_unique<TServerProcess>(options);
    ASSERT_TRUE(server_->Start()) << server_->Error();
    admin_password_ = server_->AdminPassword();
    ASSERT_FALSE(admin_password_.empty()) << "no administrator password in server.log";
  }

  // halvane-client arguments for this server, with `nick`.
  std::vector<std::string> Args(const std::string& command, const std::string& nick,
                                std::vector<std::string> more = {}) const {
    std::vector<std::string> args{command};
    if (command == "admin") {
      args.push_back(more.front());
      more.erase(more.begin());
    }
    args.insert(args.end(), {"--port", std::to_string(server_->Port()), "--nick", nick});
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }
  std::vector<std::string> AdminArgs(const std::string& action, std::vector<std::string> more) {
    more.insert(more.begin(), action);
    more.insert(more.end(), {"--login", "admin", "--password", admin_password_});
    return Args("admin", "admin", more);
  }

  // A library client logged in and joined.
  std::unique_ptr<TClientSession> Session(const std::string& nick) {
    auto session = std::make_unique<TClientSession>();
    TSessionConfig config;
    config.Port = server_->Port();
    config.Login.NickName = nick;
    session->Connect(config);
    return session;
  }

  testing::TempDir dir_;
  std::unique_ptr<TServerProcess> server_;
  std::string admin_password_;
};

// The player id a listen/record line names for `nick`: `"nick"(id)`.
uint32_t IdIn(const std::string& text, const std::string& nick) {
  std::smatch match;
  if (!std::regex_search(text, match, std::regex("\"" + nick + "\"\\((\\d+)\\)"))) return 0;
  return static_cast<uint32_t>(std::stoul(match[1]));
}

TEST_F(EndToEnd, FirstStartAdministratorLogsInAndAdministers) {
  TClientResult admin = RunClient(
      dir_.Path(),
      Args("login", "admin", {"--login", "admin", "--password", admin_password_, "--json"}));
  ASSERT_EQ(admin.Status, 0) << admin.Err;
  // A server administrator and registered (privileges 1 | 4 | 8 as stored).
  EXPECT_NE(admin.Out.find("\"nick\":\"admin\",\"channel_id\":0,\"channel_privileges\":0,"
                           "\"player_privileges\":13"),
            std::string::npos)
      << admin.Out;
  EXPECT_NE(admin.Out.find("\"welcome\":\"[Welcome to Halvane Server - https://halvane.org]\""),
            std::string::npos);
  EXPECT_NE(admin.Out.find("\"name\":\"Default\""), std::string::npos);

  // A wrong password is refused with the meaning of the code, in one line.
  TClientResult wrong =
      RunClient(dir_.Path(), Args("login", "admin", {"--login", "admin", "--password", "nope"}));
  EXPECT_EQ(wrong.Status, 1);
  EXPECT_EQ(wrong.Err,
            "halvane-client login: login refused: -21 (no account with that login name, or wrong "
            "account password)\n");

  // What only an administrator may do works for it and is refused to others.
  TClientResult created = RunClient(
      dir_.Path(), AdminArgs("create-account", {"--new-login", "carol", "--new-password", "cpw"}));
  EXPECT_EQ(created.Status, 0) << created.Err;
  EXPECT_EQ(created.Out, "ok: account-created\n");
  TClientResult refused = RunClient(
      dir_.Path(),
      Args("admin", "guest", {"create-account", "--new-login", "dave", "--new-password", "x"}));
  EXPECT_EQ(refused.Status, 1);
  EXPECT_EQ(refused.Err,
            "halvane-client admin create-account: refused: -1000 (server administrator "
            "required)\n");
  TClientResult carol =
      RunClient(dir_.Path(), Args("login", "carol", {"--login", "carol", "--password", "cpw"}));
  EXPECT_EQ(carol.Status, 0) << carol.Err;
  EXPECT_TRUE(std::regex_search(
      carol.Out, std::regex("carol \\(id \\d+\\) in Default \\(id 0\\), server registered")))
      << carol.Out;
}

TEST_F(EndToEnd, TwoClientsExchangeTextAndVoiceByteForByte) {
  std::mt19937 rng(8);
  std::vector<TVoiceFrame> frames;
  for (int i = 0; i < 30; ++i) {
    TVoiceFrame frame{.OffsetMs = static_cast<uint32_t>(i * 20), .SpeakerId = 0, .Data = {}};
    frame.Data.resize(1 + rng() % 300);
    for (uint8_t& b : frame.Data) b = static_cast<uint8_t>(rng());
    frames.push_back(frame);
  }
  const std::string played = dir_.File("played.hvf");
  WriteFrameFile(played, frames);

  TClientProcess record(dir_.Path(), "record",
                        Args("record", "Rec",
                             {"--file", dir_.File("recorded.hvf"), "--count",
                              std::to_string(2 * frames.size()), "--duration", "20"}));
  TClientProcess listen(dir_.Path(), "listen", Args("listen", "Ear", {"--duration", "20"}));
  ASSERT_TRUE(record.WaitForOutput("recording as")) << record.Err();
  ASSERT_TRUE(listen.WaitForOutput("listening as")) << listen.Err();

  TClientResult say = RunClient(
      dir_.Path(), Args("say", "Mouth", {"--text", "hello, world", "--to-channel", "default"}));
  EXPECT_EQ(say.Status, 0) << say.Err;
  EXPECT_EQ(say.Out, "sent to channel \"Default\" (id 0)\n");
  EXPECT_TRUE(listen.WaitForOutput("text from \"Mouth\": hello, world\n")) << listen.Out();

  // To the channel, then once more to Rec alone by a target list.
  TClientResult play =
      RunClient(dir_.Path(), Args("play", "Mouth", {"--file", played, "--rate", "200"}));
  EXPECT_EQ(play.Status, 0) << play.Err;
  EXPECT_EQ(play.Out.rfind("sent 30 of 30 frames", 0), 0u) << play.Out;
  TClientResult whisper = RunClient(
      dir_.Path(), Args("play", "Mouth", {"--file", played, "--rate", "0", "--to-player", "rec"}));
  EXPECT_EQ(whisper.Status, 0) << whisper.Err;

  TClientResult recorded = record.Wait();
  ASSERT_EQ(recorded.Status, 0) << recorded.Err;
  EXPECT_NE(recorded.Out.find("recorded 60 frames"), std::string::npos) << recorded.Out;
  std::vector<TVoiceFrame> got = ReadFrameFile(dir_.File("recorded.hvf"));
  ASSERT_EQ(got.size(), 2 * frames.size());
  // Mouth logged in twice, with a new id each time; the listener saw both.
  listen.Signal(SIGINT);
  TClientResult heard = listen.Wait();
  EXPECT_EQ(heard.Status, 0) << heard.Err;
  std::vector<uint32_t> mouths;
  for (size_t at = 0; (at = heard.Out.find("joined \"Mouth\"(", at)) != std::string::npos; ++at) {
    mouths.push_back(IdIn(heard.Out.substr(at), "Mouth"));
  }
  ASSERT_EQ(mouths.size(), 3u) << heard.Out;  // say, play, play
  for (size_t i = 0; i < got.size(); ++i) {
    const TVoiceFrame& sent = frames[i % frames.size()];
    EXPECT_EQ(got[i].Data, sent.Data) << "frame " << i;
    EXPECT_EQ(got[i].SpeakerId, mouths[1 + i / frames.size()]) << "frame " << i;
    if (i > 0) {
      EXPECT_GE(got[i].OffsetMs, got[i - 1].OffsetMs);
    }
  }
}

TEST_F(EndToEnd, KickIsSeenByTheKickedAndByTheOthers) {
  // The administrator is there first: a notification still in flight to the
  // victim when it is kicked would cost it its own PlayerLeft (see
  // leave_notice_test.cpp), so nobody arrives after the victim and the
  // witness have met.
  auto admin = std::make_unique<TClientSession>();
  TSessionConfig config;
  config.Port = server_->Port();
  config.Login.NickName = "admin";
  config.Login.LogInName = "admin";
  config.Login.Password = admin_password_;
  admin->Connect(config);
  const uint32_t admin_id = admin->PlayerId();

  TClientProcess victim(dir_.Path(), "victim", Args("listen", "Victim", {"--duration", "20"}));
  TClientProcess witness(dir_.Path(), "witness", Args("listen", "Witness", {"--duration", "20"}));
  ASSERT_TRUE(victim.WaitForOutput("listening as"));
  ASSERT_TRUE(witness.WaitForOutput("listening as"));
  // Whichever joined second was announced to the other: then both are in.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (witness.Out().find("joined \"Victim\"") == std::string::npos &&
         victim.Out().find("joined \"Witness\"") == std::string::npos) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the two never met";
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  while (admin->View().FindPlayerByNick("victim") == nullptr &&
         std::chrono::steady_clock::now() < deadline) {
    admin->Next(std::chrono::milliseconds(5));
  }
  const TPlayerInfo* target = admin->View().FindPlayerByNick("victim");
  ASSERT_NE(target, nullptr);
  const uint32_t victim_id = target->Id;
  TRequestResult kick = admin->Request(
      KickRequest(admin_id, proto::kKickFromServer, victim_id, "spam"), [&](const TPacket& p) {
        return IsCommand(p) && GetU16(p.Data(), 2) == proto::kPlayerLeft &&
               GetU32(p.Data(), 24) == victim_id;
      });
  ASSERT_EQ(kick.Error, 0);
  EXPECT_EQ(kick.Description, "left \"Victim\"(" + std::to_string(victim_id) +
                                  ") kicked by \"admin\"(" + std::to_string(admin_id) + "): spam");

  TClientResult kicked = victim.Wait();
  EXPECT_EQ(kicked.Status, 1);
  EXPECT_EQ(kicked.Err, "halvane-client listen: removed from the server (kicked)\n");
  const std::string seen = "left \"Victim\"(" + std::to_string(victim_id) +
                           ") kicked by \"admin\"(" + std::to_string(admin_id) + "): spam\n";
  EXPECT_NE(kicked.Out.find(seen), std::string::npos) << kicked.Out;
  EXPECT_TRUE(witness.WaitForOutput(seen)) << witness.Out();
  witness.Signal(SIGTERM);
  EXPECT_EQ(witness.Wait().Status, 0);

  // The kicked player is gone from the server: its nick is free again, and
  // the command-line kick refuses a player nobody sees.
  TClientResult again = RunClient(dir_.Path(), Args("login", "Victim"));
  EXPECT_EQ(again.Status, 0) << again.Err;
  admin->Logout();
  TClientResult nobody = RunClient(dir_.Path(), AdminArgs("kick", {"--player", "Nobody"}));
  EXPECT_EQ(nobody.Status, 1);
  EXPECT_EQ(nobody.Err, "halvane-client admin kick: no player named \"Nobody\" is visible\n");
}

// The channel tree as `login --json` prints it, without the ids (which a
// reloaded server may give anew) and the player counts.
std::vector<std::string> ChannelsOf(const std::string& json) {
  std::vector<std::string> channels;
  std::regex entry("\\{\"id\":\\d+,\"parent\":(-?\\d+),(\"name\":[^}]*),\"players\":\\d+\\}");
  for (auto it = std::sregex_iterator(json.begin(), json.end(), entry);
       it != std::sregex_iterator(); ++it) {
    channels.push_back(std::string((*it)[1]) == "-1" ? "top " + std::string((*it)[2])
                                                     : "sub " + std::string((*it)[2]));
  }
  return channels;
}

TEST_F(EndToEnd, RegisteredChannelsSurviveARestart) {
  auto admin = [&](std::vector<std::string> args) {
    const std::string action = args.front();
    args.erase(args.begin());
    TClientResult r = RunClient(dir_.Path(), AdminArgs(action, args));
    EXPECT_EQ(r.Status, 0) << action << ": " << r.Err;
  };
  admin({"create-channel", "--name", "Keep", "--topic", "stays", "--flags", "subchannels",
         "--max-users", "7", "--order", "3", "--new-password", "pw"});
  admin({"create-channel", "--name", "Inner", "--parent-channel", "Keep", "--description",
         "a subchannel"});
  admin({"create-channel", "--name", "Gone", "--flags", "unregistered"});
  // The flags word is set whole: leaving out "password" here would clear the
  // flag while the password stays, and the next start would set it again.
  admin({"set-flags", "--name", "Keep", "--flags", "subchannels,moderated,password"});

  TClientResult before = RunClient(dir_.Path(), Args("login", "Looker", {"--json"}));
  ASSERT_EQ(before.Status, 0) << before.Err;
  std::vector<std::string> expected = ChannelsOf(before.Out);
  ASSERT_EQ(expected.size(), 4u) << before.Out;
  std::erase_if(expected, [](const std::string& c) { return c.find("\"Gone\"") != c.npos; });
  ASSERT_EQ(expected.size(), 3u);

  ASSERT_EQ(server_->Stop(), 0);
  ASSERT_TRUE(server_->Start()) << server_->Error();
  EXPECT_TRUE(server_->AdminPassword() == admin_password_) << "a second administrator appeared";

  TClientResult after = RunClient(dir_.Path(), Args("login", "Looker", {"--json"}));
  ASSERT_EQ(after.Status, 0) << after.Err;
  EXPECT_EQ(ChannelsOf(after.Out), expected) << before.Out << "\n" << after.Out;
  // The stored password still guards the channel.
  TClientResult join = RunClient(
      dir_.Path(), Args("login", "Joiner", {"--channel", "Keep", "--channel-password", "pw"}));
  EXPECT_NE(join.Out.find("you: \"Joiner\" (id 1) in \"Keep\""), std::string::npos) << join.Out;
}

// A client that vanishes without logging out stays on the server until its
// connection times out (15 s of real time, covered with a manual clock by
// the in-process tests). Meanwhile it must not disturb anybody: the server
// keeps trying to deliver to it while others talk, come and go.
TEST_F(EndToEnd, ASilentClientDoesNotDisturbTheOthers) {
  auto ghost = Session("Ghost");
  auto alice = Session("Alice");
  auto bob = Session("Bob");
  const uint32_t ghost_id = ghost->PlayerId();
  ghost->Client().Close();  // gone without a word

  // Comings and goings: each is announced to the ghost too, whose queue of
  // unacknowledged notifications only grows.
  for (int i = 0; i < 20; ++i) {
    auto visitor = Session("Visitor" + std::to_string(i));
    EXPECT_TRUE(visitor->Logout());
  }
  // Voice to the channel, the ghost included, and text. The frames are paced
  // (four times the usual 50 per second): a burst of hundreds at once would
  // overflow the kernel's receive buffer of a socket, which no server can
  // help.
  std::vector<uint8_t> frame(33, 0x5A);
  for (int i = 0; i < 300; ++i) {
    PutU32(frame.data(), 0, static_cast<uint32_t>(i));
    alice->Client().SendVoice(kVoiceToChannel, frame);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  alice->Client().Send(TextMessageRequest(alice->PlayerId(), "still there?", -1));

  int voice = 0;
  bool text = false;
  uint32_t expected_next = 0;
  bool in_order = true;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while ((voice < 300 || !text) && std::chrono::steady_clock::now() < deadline) {
    PacketPtr packet = bob->Next(std::chrono::milliseconds(100));
    if (!packet) continue;
    if (IsVoiceS2C(*packet)) {
      in_order &= GetU32(packet->Data(), kVoiceS2CHeaderSize) == expected_next++;
      ++voice;
    }
    if (IsCommand(*packet) && GetU16(packet->Data(), 2) == proto::kTextMessage) text = true;
  }
  EXPECT_EQ(voice, 300);
  EXPECT_TRUE(in_order);
  EXPECT_TRUE(text);

  // The ghost is still listed (its timeout has not passed), and newcomers
  // get in and see everybody.
  TClientResult look = RunClient(dir_.Path(), Args("login", "Newcomer", {"--json"}));
  ASSERT_EQ(look.Status, 0) << look.Err;
  EXPECT_NE(look.Out.find("{\"id\":" + std::to_string(ghost_id) + ",\"nick\":\"Ghost\""),
            std::string::npos)
      << look.Out;
  EXPECT_NE(look.Out.find("\"nick\":\"Alice\""), std::string::npos);
  EXPECT_TRUE(alice->Logout());
  EXPECT_TRUE(bob->Logout());
}

}  // namespace
}  // namespace halvane
