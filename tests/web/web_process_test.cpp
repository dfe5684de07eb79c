// The halvane-server executable with its web administration: the banner
// names the URL, and a taken web port leaves the process running without it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace halvane {
namespace {

using testing::ReadFile;
using testing::TChildProcess;
using testing::TempDir;

// A TCP socket listening on 127.0.0.1 at an ephemeral port.
struct TListeningSocket {
  // Leaving sin_port zero in the value-initialised address makes bind choose a free ephemeral port
  // on loopback; getsockname then reads back which port was chosen, since bind does not report it.
  TListeningSocket() {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd, 1);
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    // The port arrives in network byte order and is converted so it can be written into
    // configuration text.
    port = ntohs(address.sin_port);
  }
  // Closing releases the port. The tests that only need a free port let the socket go out of scope
  // before the server starts, while the first test keeps it open so the port stays taken.
  ~TListeningSocket() { ::close(fd); }
  int fd = -1;
  int port = 0;
};

// Starts the server and polls its captured stdout.txt every 20 ms until the text "log file"
// appears, the process ends or 10 seconds pass. The last read is returned even when the banner is
// incomplete, so the caller's expectation prints whatever arrived.
std::string RunUntilBanner(TChildProcess& server, const TempDir& dir) {
  EXPECT_TRUE(server.Start(testing::ServerExecutable(), {}, dir.Path()));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::string out;
  while (std::chrono::steady_clock::now() < deadline && server.Running()) {
    out = ReadFile(dir.File("stdout.txt"));
    if (out.find("log file") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return out;
}

// The extra lines land inside the [Main Config] section just before [WebPost], so each must end
// with a newline; the UDP port is fetched fresh on every call.
void Configure(const TempDir& dir, int web_port, const std::string& extra = "") {
  testing::WriteFile(dir.File("server.ini"),
                     "[Main Config]\nHTTPServer Port=" + std::to_string(web_port) +
                         "\nTCPQueryPort=0\nBoundToIp=127.0.0.1\n" + extra +
                         "[WebPost]\nPostURL=\n"
                         "[server_cfg Default]\nServerUDPPort=" +
                         std::to_string(testing::FreeUdpPort()) + "\n");
}

TEST(WebProcess, TakenWebPortIsNamedInTheBannerAndTheProcessRunsOn) {
  TListeningSocket taken;
  TempDir dir;
  Configure(dir, taken.port);
  TChildProcess server;
  const std::string banner = RunUntilBanner(server, dir);
  EXPECT_NE(banner.find("web administration not served: cannot listen on 127.0.0.1 port " +
                        std::to_string(taken.port)),
            std::string::npos)
      << banner;
  EXPECT_NE(
      ReadFile(dir.File("server.log")).find("Start_Halvane_Server: cant initialise WebInterface"),
      std::string::npos);
  // The failed web administration must not end the process, and SIGTERM then has to bring it down
  // with exit status 0 within 8 seconds.
  EXPECT_TRUE(server.Running());
  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(std::chrono::seconds(8)), 0);
}

TEST(WebProcess, AnUnreadableCertificateIsNamedAndTheProcessRunsOnWithoutTheAdministration) {
  int port = 0;
  {
    TListeningSocket probe;
    // Only the number is kept. The probe closes here so the port is free, and the failure this
    // test expects can come from the certificate alone.
    port = probe.port;
  }
  TempDir dir;
  // Neither file is ever created in the fresh temporary directory, so reading the certificate
  // fails with ENOENT, whose system message the log repeats.
  Configure(dir, port,
            "HTTPServer CertFile=" + dir.File("gone.pem") +
                "\nHTTPServer KeyFile=" + dir.File("gone.key") + "\n");
  TChildProcess server;
  const std::string banner = RunUntilBanner(server, dir);
  EXPECT_NE(banner.find("web administration not served: no HTTPS certificate: cannot read " +
                        dir.File("gone.pem")),
            std::string::npos)
      << banner;
  const std::string log = ReadFile(dir.File("server.log"));
  EXPECT_NE(log.find("no HTTPS certificate: cannot read " + dir.File("gone.pem") +
                     ": No such file or directory"),
            std::string::npos);
  EXPECT_NE(log.find("Start_Halvane_Server: cant initialise WebInterface"), std::string::npos);
  EXPECT_TRUE(server.Running());
  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(std::chrono::seconds(8)), 0);
}

TEST(WebProcess, BannerNamesTheAdministrationUrl) {
  int port = 0;
  {
    TListeningSocket probe;  // a port that was free a moment ago
    port = probe.port;
  }
  TempDir dir;
  Configure(dir, port);
  TChildProcess server;
  const std::string banner = RunUntilBanner(server, dir);
  EXPECT_NE(banner.find("web administration http://127.0.0.1:" + std::to_string(port) + "/"),
            std::string::npos)
      << banner;
  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(std::chrono::seconds(8)), 0);
}

}  // namespace
}  // namespace halvane
