// The halvane-server executable in a temporary folder: first start, second
// start, configuration written back, orderly shutdown on SIGTERM.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>
#include <thread>

#include "client/voice_client.h"
#include "common/ini_file.h"
#include "common/little_endian.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/voice_wire.h"
#include "transport/udp_endpoint.h"

namespace halvane {
namespace {

using testing::ReadFile;
using testing::TChildProcess;
using testing::TempDir;
using testing::WriteFile;

// Each search resumes one character past the last match, so overlapping matches count: "aa" in
// "aaa" gives 2.
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Starts the server in `dir` and waits for its banner.
bool StartServer(TChildProcess& server, const TempDir& dir,
                 const std::vector<std::string>& args = {}) {
  // The banner of an earlier run in the same folder must not be taken for this one's.
  std::filesystem::remove(dir.File("stdout.txt"));
  // The folder is the child's working directory, and its standard output lands in stdout.txt
  // there, which is polled below.
  if (!server.Start(testing::ServerExecutable(), args, dir.Path())) return false;
  // Polls every 20 ms for up to ten seconds. It succeeds once the output mentions the log file and
  // fails at once if the process has already exited.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    if (ReadFile(dir.File("stdout.txt")).find("log file") != std::string::npos) return true;
    if (!server.Running()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Ten seconds without that banner line counts as a failed start.
  return false;
}

// SIGTERM, then the exit status within six seconds.
int StopServer(TChildProcess& server) {
  // Wait gives the exit status; the tests expect 0 after this signal, meaning an orderly shutdown.
  server.Signal(SIGTERM);
  return server.Wait(std::chrono::seconds(6));
}

// Whether nothing else on this machine holds the default voice port.
bool DefaultPortFree() {
  TUdpEndpoint probe;
  // A successful open means the port can be bound right now; the handler ignores everything
  // because nothing is ever received.
  return probe.Open("", 8767, [](auto, auto&, auto) {});
}

TEST(Process, FirstStartCreatesEverythingAndASecondStartNothingMore) {
  // This test runs on the default configuration, whose voice port is fixed at 8767, so it cannot
  // pick a free port like the other tests.
  if (!DefaultPortFree()) GTEST_SKIP() << "UDP port 8767 is in use on this machine";
  TempDir dir;
  TChildProcess server;
  ASSERT_TRUE(StartServer(server, dir)) << ReadFile(dir.File("stderr.txt"));

  // server.ini lists every key with its effective value.
  auto ini = TIniFile::Open(dir.File("server.ini"));
  ASSERT_TRUE(ini);
  // The key lists are compared whole and in order, so a key that is added, dropped, renamed or
  // moved fails the test.
  EXPECT_EQ(ini->ReadSection("Main Config"),
            (std::vector<std::string>{"ExternalIPDectection", "HTTPServer Port",
                                      "HTTPServer Enabled", "HTTPServer CertFile",
                                      "HTTPServer KeyFile", "DateTimeFormat", "TCPQueryPort",
                                      "BoundToIp", "MetricsPort", "MetricsBoundToIp"}));
  EXPECT_EQ(
      ini->ReadSection("WebPost"),
      (std::vector<std::string>{"AdminEmail", "ISPLinkURL", "ISPName", "ISPCountry", "PostURL"}));
  EXPECT_EQ(ini->ReadSection("Servers"), (std::vector<std::string>{"0"}));
  EXPECT_EQ(ini->ReadString("Servers", "0", ""), "server_cfg Default");
  EXPECT_EQ(ini->ReadSection("server_cfg Default").size(), 13u);
  EXPECT_EQ(ini->ReadInteger("server_cfg Default", "ServerUDPPort", 0), 8767);
  const std::string ini_text = ReadFile(dir.File("server.ini"));
  EXPECT_NE(ini_text.find("[debug]\nMessageTypes=LMTALL\nMessageDepths=LMDALL\n"),
            std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(dir.File("server.db")));
  // Passwords are in all three files: each is made for the owner only.
  for (const char* name : {"server.ini", "server.db", "server.log"}) {
    struct stat st;
    ASSERT_EQ(::stat(dir.File(name).c_str(), &st), 0) << name;
    // Only the permission bits are compared; 0600 means read and write for the owner and nothing
    // for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
  }

  // The administrator's password appears once in the log, and it logs in.
  const std::string log = ReadFile(dir.File("server.log"));
  std::smatch match;
  // The password is 16 lowercase letters or digits, captured here for the login below.
  ASSERT_TRUE(
      std::regex_search(log, match, std::regex("LoginName: admin LoginPw: ([a-z0-9]{16})\n")));
  const std::string password = match[1];
  {
    TVoiceClient admin;
    ASSERT_TRUE(admin.Open("127.0.0.1", 8767));
    TClientLogin login;
    login.NickName = "Admin";
    login.LogInName = "admin";
    login.Password = password;
    auto answer = admin.Login(login);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->Result, 1);
    ASSERT_TRUE(admin.Join());
    auto list = admin.WaitForCommand(7);
    ASSERT_TRUE(list);
    // The flags field sits 10 bytes into the first entry after the 28-byte header; 1 | 8 | 4 is
    // 13.
    EXPECT_EQ(GetU16(list->Data(), 28 + 10), 1 | 8 | 4);  // administrator, super, registered
    EXPECT_TRUE(admin.Logout());
  }

  // The shutdown must finish within the six seconds that StopServer waits, and it must close the
  // log with its end line.
  EXPECT_EQ(StopServer(server), 0);
  std::string ended = ReadFile(dir.File("server.log"));
  EXPECT_NE(ended.find("Server shutdown finished"), std::string::npos);
  EXPECT_NE(ended.find("--------------- log ended at "), std::string::npos);

  // A second start finds its server and account.
  TChildProcess again;
  ASSERT_TRUE(StartServer(again, dir));
  EXPECT_EQ(StopServer(again), 0);
  const std::string both = ReadFile(dir.File("server.log"));
  // The log is appended to across runs. It holds two start lines, while the default server and the
  // administrator are created only by the first run.
  EXPECT_EQ(Count(both, "Default Server created"), 1u);
  EXPECT_EQ(Count(both, "Default Administrator account created"), 1u);
  EXPECT_EQ(Count(both, "log started at"), 2u);
  ini = TIniFile::Open(dir.File("server.ini"));
  EXPECT_EQ(ini->ReadSection("Servers"), (std::vector<std::string>{"0"}));
}

TEST(Process, ConfiguredServersAndSettingsWrittenBack) {
  TempDir dir;
  const uint16_t port_a = testing::FreeUdpPort();
  const uint16_t port_b = testing::FreeUdpPort();
  // Turning off the TCP query and web administration means no banner line may name them. Section B
  // has only its port, and key 1 is missing from [Servers].
  WriteFile(dir.File("server.ini"),
            "[Main Config]\nTCPQueryPort=0\nHTTPServer Enabled=0\n"
            "[WebPost]\nPostURL=\nISPName=" +
                std::string(40, 'i') +
                "\n"
                "[Servers]\n0=server_cfg A\n2=server_cfg B\n"
                "[server_cfg A]\nServerUDPPort=" +
                std::to_string(port_a) +
                "\n"
                "[server_cfg B]\nServerUDPPort=" +
                std::to_string(port_b) + "\n");
  TChildProcess server;
  ASSERT_TRUE(StartServer(server, dir));
  const std::string banner = ReadFile(dir.File("stdout.txt"));
  EXPECT_NE(banner.find("\"server_cfg A\" on UDP port " + std::to_string(port_a)),
            std::string::npos);
  EXPECT_EQ(banner.find("server_cfg B"), std::string::npos);  // key 1 is missing: the list ends
  EXPECT_EQ(banner.find("TCP query"), std::string::npos);
  EXPECT_EQ(banner.find("web administration"), std::string::npos);

  auto ini = TIniFile::Open(dir.File("server.ini"));
  // The 40-character ISPName was written back cut to 29 characters.
  EXPECT_EQ(ini->ReadString("WebPost", "ISPName", ""), std::string(29, 'i'));
  EXPECT_EQ(ini->ReadString("WebPost", "PostURL", "x"), "");
  EXPECT_EQ(ini->ReadSection("server_cfg B").size(), 1u);  // never started, never rewritten
  EXPECT_EQ(StopServer(server), 0);
}

TEST(Process, FailedStartEndsWithStatus1) {
  TempDir dir;
  // The file's content is read again at the end, to show that the failed open left it exactly as
  // written.
  WriteFile(dir.File("broken.db"), "this is not a database");
  TChildProcess server;
  ASSERT_TRUE(server.Start(testing::ServerExecutable(), {"-db=broken.db"}, dir.Path()));
  // No signal is sent here; the server must exit on its own, with status 1, within ten seconds.
  EXPECT_EQ(server.Wait(std::chrono::seconds(10)), 1);
  const std::string log = ReadFile(dir.File("server.log"));
  EXPECT_NE(log.find("Start_Halvane_Server: unable to open server db file : broken.db"),
            std::string::npos);
  EXPECT_NE(log.find(",ERROR,All,GENERAL,\tcritical error, shutdown initiated"), std::string::npos);
  EXPECT_EQ(ReadFile(dir.File("broken.db")), "this is not a database");
}

TEST(Process, VersionAndHelp) {
  TempDir dir;
  TChildProcess version;
  // Each option prints its text and exits with status 0.
  ASSERT_TRUE(version.Start(testing::ServerExecutable(), {"--version"}, dir.Path()));
  EXPECT_EQ(version.Wait(std::chrono::seconds(5)), 0);
  EXPECT_EQ(ReadFile(dir.File("stdout.txt")), "Halvane Server 2.0.17.17 Win32\n");
  TChildProcess help;
  ASSERT_TRUE(help.Start(testing::ServerExecutable(), {"--help"}, dir.Path()));
  EXPECT_EQ(help.Wait(std::chrono::seconds(5)), 0);
  EXPECT_NE(ReadFile(dir.File("stdout.txt")).find("-INI=<path>"), std::string::npos);
  // Printing the version or the help leaves the folder without a server.ini.
  EXPECT_FALSE(std::filesystem::exists(dir.File("server.ini")));
}

}  // namespace
}  // namespace halvane
