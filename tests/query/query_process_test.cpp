// The query port of the halvane-server executable: the banner names it, a
// client is served, a taken port is reported while the process runs on, and
// an open query connection does not hold up the shutdown.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "client/voice_client.h"
#include "persistence/free_base.h"
#include "persistence/user_store.h"
#include "query/query_client.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/test_server.h"

namespace halvane::testing {
namespace {

// A TCP socket listening on a port of all addresses; the port is free for
// others once it is closed.
class TListeningPort {
 public:
  TListeningPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, 1);
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~TListeningPort() { Close(); }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  uint16_t Port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// Starts the server in `dir` with one virtual server on `udp_port` and the
// query port `tcp_port`, and waits for its banner.
bool StartServer(TChildProcess& server, const TempDir& dir, uint16_t udp_port, uint16_t tcp_port,
                 const std::vector<std::string>& args = {},
                 const std::vector<std::string>& environment = {}) {
  WriteFile(dir.File("server.ini"),
            "[Main Config]\nTCPQueryPort=" + std::to_string(tcp_port) +
                "\nHTTPServer Enabled=0\n[WebPost]\nPostURL=\n[Servers]\n0=server_cfg P\n"
                "[server_cfg P]\nServerUDPPort=" +
                std::to_string(udp_port) + "\n");
  if (!server.Start(ServerExecutable(), args, dir.Path(), environment)) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    if (ReadFile(dir.File("stdout.txt")).find("log file") != std::string::npos) return true;
    if (!server.Running()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST(QueryProcess, ServesTheQueryPortAndShutsDownWithAConnectionOpen) {
  TempDir dir;
  const uint16_t udp = FreeUdpPort();
  TListeningPort probe;
  const uint16_t tcp = probe.Port();
  probe.Close();
  TChildProcess server;
  ASSERT_TRUE(StartServer(server, dir, udp, tcp)) << ReadFile(dir.File("stderr.txt"));
  const std::string banner = ReadFile(dir.File("stdout.txt"));
  EXPECT_NE(banner.find("\n  TCP query port " + std::to_string(tcp) + "\n"), std::string::npos)
      << banner;
  EXPECT_EQ(banner.find("not served"), std::string::npos) << banner;

  TQueryClient client;
  ASSERT_TRUE(client.Connect(tcp));
  EXPECT_EQ(client.Exchange("sl"), std::to_string(udp) + "\r\nOK\r\n");
  EXPECT_EQ(client.Exchange("si " + std::to_string(udp)).rfind("server_id=server_cfg P\r\n", 0),
            0u);
  ASSERT_TRUE(client.SendRaw("ver"));  // half a line, and then nothing

  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(std::chrono::seconds(6)), 0);
  EXPECT_TRUE(client.WaitClosed());
  EXPECT_NE(ReadFile(dir.File("server.log")).find("Server shutdown finished"), std::string::npos);
}

TEST(QueryProcess, ATakenPortIsReportedAndTheServerRunsOn) {
  TempDir dir;
  const uint16_t udp = FreeUdpPort();
  TListeningPort taken;
  TChildProcess server;
  ASSERT_TRUE(StartServer(server, dir, udp, taken.Port())) << ReadFile(dir.File("stderr.txt"));
  const std::string banner = ReadFile(dir.File("stdout.txt"));
  EXPECT_NE(banner.find("\"server_cfg P\" on UDP port " + std::to_string(udp)), std::string::npos);
  EXPECT_NE(banner.find("  TCP query port " + std::to_string(taken.Port()) +
                        " not served: TTCPQuery.Create: unable to initialize communication ("),
            std::string::npos)
      << banner;
  EXPECT_NE(ReadFile(dir.File("server.log"))
                .find(",ERROR,All,TCPQUERY,\tTTCPQuery.Create: unable to initialize "
                      "communication \n"),
            std::string::npos);
  EXPECT_TRUE(server.Running());
  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(std::chrono::seconds(6)), 0);
}

// A tmpfs mounted for one test and detached at its end.
class TSmallFileSystem {
 public:
  TSmallFileSystem(const std::string& path, const char* size) : path_(path) {
    ::mkdir(path.c_str(), 0755);
    const std::string options = std::string("size=") + size + ",mode=0755";
    mounted_ = ::mount("tmpfs", path.c_str(), "tmpfs", 0, options.c_str()) == 0;
    if (!mounted_) error_ = std::strerror(errno);
  }
  ~TSmallFileSystem() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  }
  bool Mounted() const { return mounted_; }
  const std::string& Error() const { return error_; }
  // Writes a file until the file system has no room left.
  bool Fill() {
    const int fd = ::open((path_ + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return false;
    const std::string chunk(4096, 'x');
    while (::write(fd, chunk.data(), chunk.size()) > 0) {
    }
    const bool full = errno == ENOSPC;
    ::close(fd);
    return full;
  }

 private:
  std::string path_;
  bool mounted_ = false;
  std::string error_;
};

// The data folder on a real full file system: the server restarts on it and
// serves, an account added then stays in memory, and the stop keeps trying
// for its bounded time, names what the file lacks and where the newest state
// went, and ends with status 2.
TEST(QueryProcess, FullDataFolderRestartsServesAndFailsTheStopLoudly) {
  TempDir dir;
  const std::string data = dir.File("data");
  TSmallFileSystem disk(data, "1m");
  if (!disk.Mounted()) {
    GTEST_SKIP() << "cannot mount a tmpfs here (" << disk.Error()
                 << "): the real full-disk check is left to the simulated ones";
  }
  const std::string db = data + "/server.db";
  {
    TFreeBase made;  // as an earlier run left it, with the administrator
    made.SetFileName(db);
    made.SetOpenFlag(TFBOpenFlag::CreateNotExists);
    made.SetActive(true);
    made.SetRootName("Halvane db");
    ASSERT_TRUE(
        AddUser(made, TestAccount("boss", "pw", kServerAdmin | kSuperServerAdmin), "server_cfg P"));
    made.SetActive(false);
    ASSERT_EQ(made.LastError(), 0);
  }
  ASSERT_TRUE(disk.Fill());
  const std::string before = ReadFile(db);
  const std::string copies = dir.File("tmp");
  ASSERT_EQ(::mkdir(copies.c_str(), 0700), 0);

  const uint16_t udp = FreeUdpPort();
  TListeningPort probe;
  const uint16_t tcp = probe.Port();
  probe.Close();
  TChildProcess server;
  ASSERT_TRUE(StartServer(server, dir, udp, tcp, {"-DB=" + db}, {"TMPDIR=" + copies}))
      << ReadFile(dir.File("stderr.txt")) << ReadFile(dir.File("server.log"));
  {
    TVoiceClient player;
    ASSERT_TRUE(player.Open("127.0.0.1", udp, "127.0.0.1"));
    TClientLogin login;
    login.NickName = "talker";
    const auto answer = player.Login(login);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->Result, 1);
  }
  TQueryClient client;
  ASSERT_TRUE(client.Connect(tcp));
  ASSERT_EQ(client.Exchange("login boss pw"), "OK\r\n");
  ASSERT_EQ(client.Exchange("sel " + std::to_string(udp)), "OK\r\n");
  ASSERT_EQ(client.Exchange("adduser newbie pw 0 0"), "OK\r\n");  // kept in memory
  client.Close();

  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(std::chrono::seconds(30)), 2);
  const std::string log = ReadFile(dir.File("server.log"));
  const std::string expected = "Stop_Halvane_Server: database file \"" + db +
                               "\" not saved within 10.0 s: cannot write the temporary file \"" +
                               db + ".tmp\": " + std::strerror(ENOSPC) +
                               "; 1 account and 0 channel changes are not in it; the newest "
                               "state is in \"";
  const size_t at = log.find(expected);
  ASSERT_NE(at, std::string::npos) << log;
  const size_t from = at + expected.size();
  const std::string copy = log.substr(from, log.find('"', from) - from);
  EXPECT_EQ(copy.rfind(copies + "/server.db.unsaved-", 0), 0u) << copy;  // beside it: no room
  EXPECT_NE(ReadFile(dir.File("stderr.txt")).find(expected), std::string::npos);
  EXPECT_EQ(ReadFile(db), before);

  TFreeBase saved;
  saved.SetFileName(copy);
  saved.SetOpenFlag(TFBOpenFlag::ReadOnly);
  saved.SetActive(true);
  ASSERT_EQ(saved.LastError(), 0);
  EXPECT_NE(GetUser(saved, "newbie", "server_cfg P", false), nullptr);
  EXPECT_NE(GetUser(saved, "boss", "server_cfg P", false), nullptr);
}

}  // namespace
}  // namespace halvane::testing
