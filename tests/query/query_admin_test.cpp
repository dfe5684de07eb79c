// What the query port changes: settings (saved, then the server restarts),
// accounts and logins, new servers, stopped and restarted servers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "common/ini_file.h"
#include "common/little_endian.h"
#include "host/server_object.h"
#include "persistence/user_store.h"
#include "protocol/codes.h"
#include "protocol/packet_headers.h"
#include "query/query_fixture.h"
#include "support/child_process.h"
#include "support/recording_log.h"
#include "support/temp_dir.h"

namespace halvane::testing {
namespace {

// Finds `key=` in the reply to "si" and returns the text up to the following CR LF. For
// "server_name=My Server\r\n" the value starts 12 characters after the match and is 9 long. It
// returns "<missing>" when the key is absent.
std::string InfoLine(TQueryClient& client, const std::string& key) {
  const std::string reply = client.Exchange("si");
  const size_t at = reply.find(key + "=");
  if (at == std::string::npos) return "<missing>";
  return reply.substr(at + key.size() + 1, reply.find("\r\n", at) - at - key.size() - 1);
}

// Requires server One to be running with Alice connected, because the restart after a saved
// setting must drop her with the stopping reason.
TEST_F(QueryTest, SettingsAreSavedAndTheServerRestarts) {
  auto alice = Player(port_one_, "Alice");
  TQueryClient client = Admin();
  ASSERT_EQ(client.Exchange("sel " + std::to_string(port_one_)), "OK\r\n");

  EXPECT_EQ(client.Exchange("set servername My Server"), "OK\r\n");
  EXPECT_EQ(InfoLine(client, "server_name"), "My Server");
  // The restart told the player that the server went down.
  PacketPtr left = alice->WaitFor(
      [](const TPacket& p) {
        // The player-left command is accepted only when its 16-bit field at byte 28 carries
        // kLeftServerStopping, so a leave for any other reason does not satisfy the wait.
        return IsCommand(p) && GetU16(p.Data(), 2) == proto::kPlayerLeft &&
               GetU16(p.Data(), 28) == proto::kLeftServerStopping;
      },
      std::chrono::seconds(10));
  EXPECT_TRUE(left);

  // Each case gives the request, the key in the "si" reply, the value shown there, the key in the
  // server's INI section and the value saved there. The cases expect these results: setting names
  // are case-insensitive, the name is cut to 29 characters, only the upper-case "#CLEAR#" empties
  // the password, runs of spaces in the welcome message shrink to one, and the link URL keeps only
  // its first word.
  struct TCase {
    std::string line, key, shown, stored_key, stored;
  } cases[] = {
      {"set SERVERNAME " + std::string(40, 'n'), "server_name", std::string(29, 'n'), "ServerName",
       std::string(29, 'n')},
      {"set maxuser 70", "server_maxusers", "70", "ServerMaxUsers", "70"},
      {"set maxuser 0", "server_maxusers", "0", "ServerMaxUsers", "0"},
      {"set serverpassword hush", "server_password", "hush", "ServerPassword", "hush"},
      {"set serverpassword #clear#", "server_password", "#clear#", "ServerPassword", "#clear#"},
      {"set serverpassword #CLEAR#", "server_password", "", "ServerPassword", ""},
      {"set serverwelcomemsg Hello   there  all", "server_welcomemessage", "Hello there all",
       "ServerWelcomeMessage", "Hello there all"},
      {"set webpostlinkurl http://example.org/a b", "server_webpost_linkurl",
       "http://example.org/a", "WebPost_LinkURL", "http://example.org/a"},
  };
  for (const TCase& c : cases) {
    ASSERT_EQ(client.Exchange(c.line), "OK\r\n") << c.line;
    EXPECT_EQ(InfoLine(client, c.key), c.shown) << c.line;
    // The file is opened again for each case, so the check sees what that case's save put on disk.
    // "server_cfg One" is read because port_one_ was selected above.
    auto ini = TIniFile::Open(host_.host.ConfigPath);
    EXPECT_EQ(ini->ReadString("server_cfg One", c.stored_key, "<none>"), c.stored) << c.line;
  }

  // Refused values change nothing, and an unknown setting is not answered.
  const std::string before = ReadFile(host_.host.ConfigPath);
  // Out-of-range numbers are refused before anything is saved. The comparison with `before`
  // further down proves the file stayed unchanged.
  EXPECT_EQ(client.Exchange("set maxuser 70000"), "ERROR, convert error\r\n");
  EXPECT_EQ(client.Exchange("set maxuser -1"), "ERROR, convert error\r\n");
  // Control characters would end up in server.ini (or a player's screen).
  for (const std::string line :
       {"set servername a\rb", "set serverwelcomemsg Hi\x0b[Main Config]",
        "set webpostlinkurl http://x/\x7f"}) {
    // CR, VT and DEL are each refused on their own line, and none of them reach the file.
    EXPECT_EQ(client.Exchange(line), "ERROR, invalid value\r\n") << line;
  }
  // Send is used here rather than Exchange, because an unknown setting gets no reply. If it had
  // sent any line, the "ver" exchange below would read that line first and fail.
  ASSERT_TRUE(client.Send("set colour blue"));
  EXPECT_EQ(client.Exchange("ver"), "2.0.17.17 Win32\r\nOK\r\n");
  // The value is still 0 from the last maxuser case, so neither refused maxuser request changed
  // it.
  EXPECT_EQ(InfoLine(client, "server_maxusers"), "0");
  EXPECT_EQ(ReadFile(host_.host.ConfigPath), before);
  // No refused request started or removed a virtual server.
  EXPECT_EQ(host_.list.Count(), 2u);
  // The bits of the server type that a running server forces stay out of
  // the file.
  EXPECT_EQ(TIniFile::Open(host_.host.ConfigPath)->ReadInteger("server_cfg One", "ServerType", 0),
            1);
}

// The server-admin and super-admin arguments of adduser are checked against the rights they
// produce, and against whether the account can then log in to the query port.
TEST_F(QueryTest, AccountsNeedTheSuperAdministratorRightToLogIn) {
  TQueryClient client = Admin();
  ASSERT_EQ(client.Exchange("sel " + std::to_string(port_two_)), "OK\r\n");
  // In these cases only the literal "1" grants a right: server admin adds 1 and super admin adds
  // 8, so "1 1" stores 9. Only accounts with the 8 bit may log in; "ops" with rights 1 is refused.
  struct TCase {
    std::string login, serveradmin, superadmin;
    uint16_t rights;
    bool logs_in;
  } cases[] = {
      {"ops", "1", "0", 1, false},
      {"boss", "1", "1", 9, true},
      {"super", "0", "1", 8, true},
      {"odd", "yes", "2", 0, false},
  };
  for (const TCase& c : cases) {
    ASSERT_EQ(client.Exchange("adduser " + c.login + " pw " + c.serveradmin + " " + c.superadmin),
              "OK\r\n")
        << c.login;
    // The account is looked up in "server_cfg Two" because port_two_ was selected, so adduser
    // stores accounts for the selected server.
    auto stored = GetUser(host_.db, c.login, "server_cfg Two", false);
    ASSERT_TRUE(stored) << c.login;
    EXPECT_EQ(stored->PlayerPrivileges, c.rights) << c.login;
    EXPECT_EQ(stored->LogInPassWord, "pw");
    EXPECT_EQ(stored->RegisteredBy, "Server");
    EXPECT_EQ(stored->NickName, "");

    // A new connection for each case makes sure every login attempt starts without being logged
    // in.
    TQueryClient other = Connect();
    const std::string line = "login " + c.login + " pw";
    // Refused logins go through FailedLogin, because their reply only comes after the pause on the
    // manual clock; a plain Exchange would time out.
    EXPECT_EQ(c.logs_in ? other.Exchange(line) : FailedLogin(other, line),
              c.logs_in ? "OK\r\n" : "ERROR, invalid login\r\n")
        << c.login;
  }
  EXPECT_EQ(client.Exchange("adduser boss other 1 1"), "ERROR, duplicate user\r\n");
  // The login name is matched without regard to case, so "BOSS" removes "boss" and the second
  // delete finds nothing.
  EXPECT_EQ(client.Exchange("deluser BOSS"), "OK\r\n");
  EXPECT_EQ(client.Exchange("deluser boss"), "ERROR, user not found\r\n");
  TQueryClient other = Connect();
  EXPECT_EQ(FailedLogin(other, "login boss pw"), "ERROR, invalid login\r\n");

  // Login names and passwords are cut to 29 characters when stored.
  ASSERT_EQ(
      client.Exchange("adduser " + std::string(35, 'l') + " " + std::string(35, 'p') + " 1 1"),
      "OK\r\n");
  // Logging in with the 29-character forms works, which shows both the login name and the password
  // were cut to 29 characters when stored.
  EXPECT_EQ(other.Exchange("login " + std::string(29, 'l') + " " + std::string(29, 'p')), "OK\r\n");
}

TEST_F(QueryTest, AFailedLoginIsAnsweredOnlyAfterThePause) {
  TQueryClient client = Connect();
  ASSERT_TRUE(client.Send("login admin wrong"));
  // The clock stands still: no answer.
  EXPECT_TRUE(client.Silent(std::chrono::milliseconds(300)));
  // At 999 ms the pause has not ended; the reply comes only once the test clock reaches 1000 ms.
  clock_.AdvanceMs(999);
  EXPECT_TRUE(client.Silent(std::chrono::milliseconds(100)));
  clock_.AdvanceMs(1);
  EXPECT_EQ(client.ReadLine(), "ERROR, invalid login\r\n");
  // A login that succeeds has no pause.
  EXPECT_EQ(client.Exchange("login admin secret"), "OK\r\n");
}

TEST_F(QueryTest, AddServerTakesTheFirstFreeKeyAndSelectsTheServer) {
  {
    auto ini = TIniFile::Open(host_.host.ConfigPath);
    // Keys "0" and "1" come from SetUp, so with "3" taken here the first free key is "2", and the
    // existing "3" entry must survive.
    ini->WriteString("Servers", "3", "server_cfg Later");
    ASSERT_TRUE(ini->Flush());
  }
  // This connection exists before addserver, so the test can show that an open connection does not
  // pick up a server added later.
  TQueryClient watcher = Connect();  // connected before the new server
  TQueryClient client = Admin();
  const uint16_t port = FreeUdpPort();
  ASSERT_EQ(client.Exchange("addserver Second " + std::to_string(port)), "OK\r\n");

  auto ini = TIniFile::Open(host_.host.ConfigPath);
  EXPECT_EQ(ini->ReadString("Servers", "2", ""), "server_cfg Second");
  EXPECT_EQ(ini->ReadString("Servers", "3", ""), "server_cfg Later");
  EXPECT_EQ(ini->ReadInteger("server_cfg Second", "ServerUDPPort", 0), port);
  // "si" without a port works here because addserver selected the new server.
  EXPECT_EQ(InfoLine(client, "server_id"), "server_cfg Second");
  EXPECT_EQ(InfoLine(client, "server_udpport"), std::to_string(port));
  // "sl" is expected to list the servers in the order of their keys: One, Two, then the new one,
  // followed by OK.
  const std::string three = std::to_string(port_one_) + "\r\n" + std::to_string(port_two_) +
                            "\r\n" + std::to_string(port) + "\r\nOK\r\n";
  EXPECT_EQ(client.Exchange("sl"), three);
  auto player = Player(port, "Visitor");  // it serves

  // The older connection does not see it until it connects again.
  EXPECT_EQ(watcher.Exchange("pl " + std::to_string(port)), "ERROR, serverport not found\r\n");
  EXPECT_EQ(watcher.Exchange("sl").find(std::to_string(port) + "\r\n"), std::string::npos);
  TQueryClient later = Connect();
  EXPECT_EQ(later.Exchange("sl"), three);
}

// Every request here must fail in the same way while the file and the set of running servers stay
// as they were.
TEST_F(QueryTest, AddServerRefusesPortsNoServerCanUseAndRecordsNothing) {
  TQueryClient client = Admin();
  const std::string before = ReadFile(host_.host.ConfigPath);
  const std::string free_port = std::to_string(FreeUdpPort());
  // The cases are: the port Two already uses, 0, a negative port, 65536, a port that is not a
  // number, the name of a running server, a name with ']' in it, an empty name (the double space),
  // and names with control characters. The name cases get a free port, so only the name is at
  // fault.
  for (const std::string& line :
       {"addserver Same " + std::to_string(port_two_), std::string("addserver Zero 0"),
        std::string("addserver Negative -5"), std::string("addserver High 65536"),
        std::string("addserver Text port"), "addserver One " + free_port,  // already running
        "addserver Br]acket " + free_port, "addserver  " + free_port,
        "addserver Bad\x01name " + free_port, "addserver Bad\rname " + free_port}) {
    EXPECT_EQ(client.Exchange(line), "ERROR, unable to initialize server\r\n") << line;
  }
  // A refused addserver writes nothing to the file, not even a key reserved in [Servers].
  EXPECT_EQ(ReadFile(host_.host.ConfigPath), before);
  EXPECT_EQ(host_.list.Count(), 2u);
  // A refused addserver leaves the selection as it was.
  EXPECT_EQ(client.Exchange("si"), "ERROR, paramcount invalid\r\n");
}

TEST_F(QueryTest, ChangesThatCannotBeSavedAreReported) {
  // Created before the failing requests, so the log lines they produce can be checked.
  TLogRecorder log;
  TQueryClient client = Admin();
  ASSERT_EQ(client.Exchange("sel " + std::to_string(port_one_)), "OK\r\n");
  // server.ini is written through a temporary file next to it; a folder in
  // its place makes every write fail while the file still reads.
  const std::string blocker = host_.host.ConfigPath + ".tmp." + std::to_string(::getpid());
  ASSERT_TRUE(std::filesystem::create_directory(blocker));

  EXPECT_EQ(client.Exchange("set servername Unsaved"), "ERROR, unable to save server\r\n");
  // The failed save also leaves the running value alone; "Halvane Server" is the name the host was
  // configured with.
  EXPECT_EQ(InfoLine(client, "server_name"), "Halvane Server");

  const uint16_t port = FreeUdpPort();
  EXPECT_EQ(client.Exchange("addserver Unsaved " + std::to_string(port)),
            "ERROR, unable to save server\r\n");
  EXPECT_TRUE(log.Log().Contains("unable to write server config file : " + host_.host.ConfigPath));
  // Each failed write also names its cause, so the operator knows what to fix.
  const std::string cause =
      "cannot create the temporary file \"" + blocker + "\" in the folder \"" +
      std::filesystem::path(blocker).parent_path().string() + "\": " + std::strerror(EEXIST);
  // The same cause appears under the caller that failed: the config save of server One, and
  // addserver.
  EXPECT_TRUE(log.Log().Contains("TServerObject.SaveConfig(server_cfg One): " + cause));
  EXPECT_TRUE(log.Log().Contains("TTCPQuery.addserver: " + cause));
  // The save failed, but the new server was still started, so three servers run.
  EXPECT_EQ(host_.list.Count(), 3u);  // it runs, unrecorded
  // Nothing was recorded under key "2", because the write never happened.
  EXPECT_EQ(TIniFile::Open(host_.host.ConfigPath)->ReadString("Servers", "2", ""), "");

  // With server.ini unreadable the start itself fails.
  std::filesystem::remove(blocker);
  // Putting a folder where the file was makes reading the config fail, and addserver then fails at
  // the start itself instead of at the save.
  std::filesystem::remove(host_.host.ConfigPath);
  std::filesystem::create_directory(host_.host.ConfigPath);
  EXPECT_EQ(client.Exchange("addserver Third " + std::to_string(FreeUdpPort())),
            "ERROR, unable to initialize server\r\n");
}

TEST_F(QueryTest, StopAndRestartServers) {
  const std::string two = std::to_string(port_two_);
  auto carol = Player(port_two_, "Carol");
  TQueryClient client = Admin();
  // "start" on a server that is already running is answered with OK.
  EXPECT_EQ(client.Exchange("start " + two), "OK\r\n");
  EXPECT_EQ(client.Exchange("restart " + two), "OK\r\n");
  // The restart drops the connected player, who gets a player-left command.
  EXPECT_TRUE(carol->WaitForCommand(proto::kPlayerLeft, std::chrono::seconds(10)));
  // A bare OK means the restarted server lists no players.
  EXPECT_EQ(client.Exchange("pl " + two), "OK\r\n");  // back, and empty
  auto dave = Player(port_two_, "Dave");

  EXPECT_EQ(client.Exchange("stop " + two), "OK\r\n");
  EXPECT_EQ(host_.list.FindServer("server_cfg Two"), nullptr);
  // Once stopped, the port is unknown to every command that takes a server port, including start
  // and restart.
  for (const std::string command : {"pl", "cl", "si", "start", "stop", "restart", "sel"}) {
    EXPECT_EQ(client.Exchange(command + " " + two), "ERROR, serverport not found\r\n") << command;
  }
  EXPECT_EQ(client.Exchange("sl"), std::to_string(port_one_) + "\r\nOK\r\n");
  // The reply to msgall is read up to its second OK line.
  EXPECT_EQ(client.Exchange("msgall hi", 2), "OK\r\nOK\r\n");
}

}  // namespace
}  // namespace halvane::testing
