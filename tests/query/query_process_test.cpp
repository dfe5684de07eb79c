// The query port of the halvane-server executable: the banner names it, a
// client is served, a taken port is reported while the process runs on, and
// an open query connection does not hold up the shutdown.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "query/query_client.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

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
bool StartServer(TChildProcess& server, const TempDir& dir, uint16_t udp_port, uint16_t tcp_port) {
  WriteFile(dir.File("server.ini"),
            "[Main Config]\nTCPQueryPort=" + std::to_string(tcp_port) +
                "\nHTTPServer Enabled=0\n[WebPost]\nPostURL=\n[Servers]\n0=server_cfg P\n"
                "[server_cfg P]\nServerUDPPort=" +
                std::to_string(udp_port) + "\n");
  if (!server.Start(ServerExecutable(), {}, dir.Path())) return false;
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

}  // namespace
}  // namespace halvane::testing
