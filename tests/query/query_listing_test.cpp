// What the query port shows: the greeting, sl, ver, si, cl, pl, and the
// selection that overrides a port parameter.
#include <gtest/gtest.h>

#include <regex>

#include "channels/channels.h"
#include "host/server_object.h"
#include "persistence/user_store.h"
#include "players/client_object.h"
#include "query/query_fixture.h"

namespace halvane::testing {
namespace {

std::vector<std::string> SplitLines(const std::string& reply) {
  // Only pieces ended by CRLF become lines; text after the last CRLF is dropped, so "OK\r\n" gives
  // the single line "OK".
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < reply.size()) {
    const size_t end = reply.find("\r\n", at);
    if (end == std::string::npos) break;
    lines.push_back(reply.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

std::vector<std::string> SplitTabs(const std::string& line) {
  // A line that ends in a TAB gives a last empty field, so 16 TAB-ended fields split into 17.
  std::vector<std::string> fields;
  size_t at = 0;
  for (size_t tab; (tab = line.find('\t', at)) != std::string::npos; at = tab + 1) {
    fields.push_back(line.substr(at, tab - at));
  }
  fields.push_back(line.substr(at));
  return fields;
}

TEST_F(QueryTest, GreetingComesFirstAndUnaskedNothingElse) {
  TQueryClient client;
  ASSERT_TRUE(client.Connect(query_->Port(), false));
  // The greeting is the first line on a connection; Silent then checks that nothing further
  // arrives without a request.
  EXPECT_EQ(client.ReadLine(), "[HV]\r\n");
  EXPECT_TRUE(client.Silent(std::chrono::milliseconds(100)));
}

TEST_F(QueryTest, ServerListAndVersionInAnyLetterCase) {
  TQueryClient client = Connect();
  // sl lists the UDP port of each virtual server, one per line, then OK; the expectation puts One
  // before Two.
  const std::string list =
      std::to_string(port_one_) + "\r\n" + std::to_string(port_two_) + "\r\nOK\r\n";
  EXPECT_EQ(client.Exchange("sl"), list);
  EXPECT_EQ(client.Exchange("SL"), list);
  EXPECT_EQ(client.Exchange("Sl 1234"), list);  // parameters are ignored
  EXPECT_EQ(client.Exchange("ver"), "2.0.17.17 Win32\r\nOK\r\n");
  EXPECT_EQ(client.Exchange("VER x"), "2.0.17.17 Win32\r\nOK\r\n");
}

TEST_F(QueryTest, ServerInfoShowsThePasswordOnlyAfterLogin) {
  TQueryClient admin = Connect();
  // The password is set on Two through the selection, so the si requests below must show it for
  // Two.
  ASSERT_EQ(admin.Exchange("sel " + std::to_string(port_two_)), "OK\r\n");
  ASSERT_EQ(admin.Exchange("login admin secret"), "OK\r\n");
  ASSERT_EQ(admin.Exchange("set serverpassword hush"), "OK\r\n");

  const std::string head =
      "server_id=server_cfg Two\r\n"
      "server_name=Halvane Server\r\n"
      "server_platform=Win32\r\n"
      "server_welcomemessage=" +
      std::string(kDefaultWelcomeMessage) +
      "\r\n"
      "server_webpost_linkurl=\r\n";
  const std::string middle = "server_udpport=" + std::to_string(port_two_) +
                             "\r\n"
                             "server_maxusers=12\r\n"
                             "server_codeccelp51=-1\r\n"
                             "server_codeccelp63=-1\r\n"
                             "server_codecgsm148=-1\r\n"
                             "server_codecgsm164=-1\r\n"
                             "server_codecwindowscelp52=-1\r\n";
  // The traffic counters change from run to run, so only their form is matched.
  const std::regex traffic(
      "server_packetssend=[0-9]+\r\nserver_bytessend=[0-9]+\r\n"
      "server_packetsreceived=[0-9]+\r\nserver_bytesreceived=[0-9]+\r\nOK\r\n");

  TQueryClient anonymous = Connect();
  for (auto [client, password] : {std::pair{&anonymous, ""}, std::pair{&admin, "hush"}}) {
    const std::string reply = client->Exchange("si " + std::to_string(port_two_));
    const std::string expected = head + "server_password=" + password + "\r\n" + middle;
    ASSERT_EQ(reply.substr(0, expected.size()), expected) << reply;
    EXPECT_TRUE(std::regex_match(reply.substr(expected.size()), traffic)) << reply;
    // 18 lines: five in the head, the password line, seven in the middle, four traffic counters
    // and OK.
    EXPECT_EQ(SplitLines(reply).size(), 18u);
  }
}

TEST_F(QueryTest, ChannelListInListOrder) {
  TServerObject* one = host_.list.FindServer("server_cfg One");
  ASSERT_NE(one, nullptr);
  {
    TChannels& channels = *RecordOf(*one).Channels;
    // Both channels are added under the channel lock; Lobby is given id 1 because the default
    // channel already holds 0.
    channels.LockChannels();
    auto lobby = std::make_unique<TChannel>();
    lobby->Name = "Lobby";
    lobby->Codec = 1;
    lobby->Order = 5;
    lobby->MaxUsers = 20;
    lobby->Flags = kChannelSubChannels;
    const int32_t lobby_id = channels.AddChannel(std::move(lobby));
    auto corner = std::make_unique<TChannel>();
    corner->Name = "Corner";
    corner->Parent = lobby_id;
    corner->MaxUsers = 10;
    channels.AddChannel(std::move(corner));
    channels.UnlockChannels();
    ASSERT_EQ(lobby_id, 1);
  }
  TQueryClient client = Connect();
  // Fields per row: id, codec, parent (-1 for none), order, maximum users, name. Rows follow the
  // order of addition, not the Order field: Lobby with 5 comes before Corner with 0.
  EXPECT_EQ(client.Exchange("cl " + std::to_string(port_one_)),
            "0\t3\t-1\t0\t32000\tDefault\r\n"
            "1\t1\t-1\t5\t20\tLobby\r\n"
            "2\t1\t1\t0\t10\tCorner\r\n"
            "OK\r\n");
}

TEST_F(QueryTest, PlayerListHasSixteenTabEndedFields) {
  TClientObject account;
  account.LogInName = "bob";
  account.LogInPassWord = "pw";
  account.PlayerPrivileges = kServerAdmin;
  // Bob's account is stored on One before he joins, so his login with it succeeds.
  ASSERT_TRUE(AddUser(host_.db, account, "server_cfg One"));
  auto alice = Player(port_one_, "Alice");
  auto bob = Player(port_one_, "Bob", "bob", "pw");

  TQueryClient client = Connect();
  // A stranger sees no addresses; the field stays, empty. After a login the
  // same request shows them.
  for (const bool logged_in : {false, true}) {
    if (logged_in) {
      ASSERT_EQ(client.Exchange("login admin secret"), "OK\r\n");
    }
    const std::string reply = client.Exchange("pl " + std::to_string(port_one_));
    const std::vector<std::string> lines = SplitLines(reply);
    ASSERT_EQ(lines.size(), 3u) << reply;
    EXPECT_EQ(lines[2], "OK");
    struct TExpected {
      const TVoiceClient& client;
      std::string nick, login;
      uint16_t privileges;
    } expected[] = {{*alice, "Alice", "", 0}, {*bob, "Bob", "bob", kServerAdmin | kRegistered}};
    for (size_t i = 0; i < 2; ++i) {
      const std::string& line = lines[i];
      ASSERT_EQ(line.back(), '\t') << line;
      std::vector<std::string> f = SplitTabs(line);
      ASSERT_EQ(f.size(), 17u) << line;  // 16 fields, each followed by a TAB
      // After the trailing TAB nothing may follow, so the last split field is empty.
      EXPECT_EQ(f[16], "");
      EXPECT_EQ(f[0], std::to_string(expected[i].client.PlayerId()));
      EXPECT_EQ(f[1], "0");                  // the default channel
      EXPECT_GE(std::stoul(f[2]), 3u);       // the lists and the end of the login
      EXPECT_GE(std::stoul(f[3]), 3u * 24);  // at least their headers
      EXPECT_GE(std::stoul(f[4]), 1u);       // the join request at least
      EXPECT_GE(std::stoul(f[5]), 24u);
      EXPECT_LE(std::stoul(f[6]), 10000u);  // loss in hundredths of a percent
      EXPECT_LE(std::stoul(f[8]), 60u);     // seconds since the login
      EXPECT_LE(std::stoul(f[9]), 60u);     // seconds since the last request
      EXPECT_EQ(f[11], std::to_string(expected[i].privileges));
      EXPECT_EQ(f[12], "0");
      EXPECT_EQ(f[13], logged_in ? "127.0.0.1" : "");
      EXPECT_EQ(f[14], expected[i].nick);
      EXPECT_EQ(f[15], expected[i].login);
    }
  }
  // An empty server lists nothing.
  EXPECT_EQ(client.Exchange("pl " + std::to_string(port_two_)), "OK\r\n");
}

TEST_F(QueryTest, SelectionOverridesThePortParameter) {
  auto alice = Player(port_one_, "Alice");
  TQueryClient client = Connect();
  // With a selection the port parameter is ignored: "pl 1234", "si 1" and a bare "cl" all answer
  // for One.
  EXPECT_EQ(client.Exchange("sel " + std::to_string(port_one_)), "OK\r\n");
  const std::string players = client.Exchange("pl 1234");
  EXPECT_NE(players.find("\tAlice\t"), std::string::npos) << players;
  EXPECT_EQ(client.Exchange("si 1").rfind("server_id=server_cfg One\r\n", 0), 0u);
  EXPECT_EQ(client.Exchange("cl"), "0\t3\t-1\t0\t32000\tDefault\r\nOK\r\n");
  // A failed sel leaves nothing selected.
  EXPECT_EQ(client.Exchange("sel 1"), "ERROR, serverport not found\r\n");
  // The failed sel cleared the selection, so pl again needs its port and has none.
  EXPECT_EQ(client.Exchange("pl"), "ERROR, paramcount invalid\r\n");
  EXPECT_EQ(client.Exchange("sel " + std::to_string(port_two_)), "OK\r\n");
  // Now Two is selected, and it wins over the port of One named in the request.
  EXPECT_EQ(client.Exchange("pl " + std::to_string(port_one_)), "OK\r\n");  // Two has nobody
}

}  // namespace
}  // namespace halvane::testing
