// halvane-server announcing itself to a halvane-list on loopback and looking
// up its external address there, with the announcer's schedule shortened by
// HALVANE_WEBPOST_SPEEDUP.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <thread>

#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "webpost/http_client.h"

namespace halvane {
namespace {

using testing::ReadFile;
using testing::TChildProcess;
using testing::TempDir;
using testing::WaitUntil;

// Bound on each wait for a child process or its output; the wait ends early once the condition
// holds.
constexpr std::chrono::seconds kPatience{20};

// Builds the list service's path from HALVANE_BIN_DIR, or from "app" when it is unset, then makes
// it absolute against the current directory. With HALVANE_BIN_DIR=/b the path is
// /b/../tools/halvane-list/halvane-list.
std::string ListExecutable() {
  const char* dir = std::getenv("HALVANE_BIN_DIR");
  return std::filesystem::absolute(std::string(dir ? dir : "app") +
                                   "/../tools/halvane-list/halvane-list")
      .string();
}

// Counts occurrences of `what` in `text`. Each search restarts one character after the last match,
// so overlapping matches count too: "aa" occurs twice in "aaa".
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// halvane-list on an ephemeral port of 127.0.0.1.
class TListProcess {
 public:
  // Port 0 lets the list bind any free port. The port it got is then read back from the line it
  // prints on stdout.
  bool Start() {
    if (!process_.Start(ListExecutable(), {"--listen", "127.0.0.1", "--port", "0"}, dir_.Path())) {
      return false;
    }
    // The port is the text between this key and the next newline. When the key is missing,
    // find('\n', npos) also returns npos, so the check below covers both cases before stoi runs.
    const std::string key = "listening on 127.0.0.1 port ";
    return WaitUntil(
        [&] {
          const std::string out = ReadFile(dir_.File("stdout.txt"));
          const size_t at = out.find(key);
          const size_t end = out.find('\n', at);
          if (at == std::string::npos || end == std::string::npos) return false;
          port_ = std::stoi(out.substr(at + key.size(), end - at - key.size()));
          return port_ > 0;
        },
        kPatience);
  }
  // Returns the child's exit status as Wait reports it. It waits up to ten seconds after SIGTERM.
  int Stop() {
    process_.Signal(SIGTERM);
    return process_.Wait(std::chrono::seconds(10));
  }
  std::string Base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Parses the URL and dereferences the result without checking it. This is fine here only because
  // Base() always yields a well-formed http URL.
  std::string Get(const std::string& target) {
    return HttpRequest("GET", *ParseHttpUrl(Base() + target), "", "", {}).Body;
  }

 private:
  TempDir dir_;
  TChildProcess process_;
  // Stays 0 until Start() has read a port from the child's output; Base() is meaningless before
  // that.
  int port_ = 0;
};

// Starts halvane-server in `dir` and waits for the last line of its banner.
bool StartServer(TChildProcess& server, const TempDir& dir, const std::vector<std::string>& env) {
  // Waits for "log file" in stdout, taken as the banner's last line, so callers can read the whole
  // banner at once.
  if (!server.Start(testing::ServerExecutable(), {}, dir.Path(), env)) return false;
  return WaitUntil(
      [&] { return ReadFile(dir.File("stdout.txt")).find("log file") != std::string::npos; },
      kPatience);
}

// Runs the real server against a real list process. It checks the announcement and lookup banner
// lines, the lookup result, the listing in both JSON and HTML, a second lookup on SIGUSR1, and a
// timely clean exit on SIGTERM.
TEST(ServerListProcess, AnnouncedWithinACycleExternalAddressShown) {
  TListProcess list;
  ASSERT_TRUE(list.Start());
  TempDir dir;
  // The voice port must be free, because the test later finds the server in the list by this port
  // number.
  const uint16_t voice_port = testing::FreeUdpPort();
  // The server name contains '&' so that the HTML page has to escape it. PostURL and the lookup
  // host both point at the loopback list.
  testing::WriteFile(dir.File("server.ini"),
                     "[Main Config]\nTCPQueryPort=0\nHTTPServer Enabled=0\nBoundToIp=127.0.0.1\n"
                     "[WebPost]\nAdminEmail=ops@example.org\nPostURL=" +
                         list.Base() +
                         "/index_webpost.php\n"
                         "[Servers]\n0=server_cfg E2E\n"
                         "[server_cfg E2E]\nServerName=E2E & Co\nServerUDPPort=" +
                         std::to_string(voice_port) + "\n");
  TChildProcess server;
  // HALVANE_WEBPOST_SPEEDUP=100 divides the normal 150 s first delay and 300 s period by 100,
  // giving the 1.5 s and 3 s shown in the banner below.
  ASSERT_TRUE(StartServer(server, dir,
                          {"HALVANE_LOOKUP_HOST=" + list.Base(), "HALVANE_WEBPOST_SPEEDUP=100"}))
      << ReadFile(dir.File("stdout.txt")) << ReadFile(dir.File("stderr.txt"));

  const std::string banner = ReadFile(dir.File("stdout.txt"));
  EXPECT_NE(banner.find("  server list announcements to " + list.Base() +
                        "/index_webpost.php, first after 1.5 s, then every 3 s\n"),
            std::string::npos)
      << banner;
  EXPECT_NE(banner.find("  external address from " + list.Base() + "/getip.php"),
            std::string::npos);

  // The lookup answers with the address the server came from.
  EXPECT_TRUE(WaitUntil(
      [&] {
        // The lookup runs after the banner has been printed, so the test polls for its result line
        // instead of reading it from the banner snapshot.
        return ReadFile(dir.File("stdout.txt")).find("  external address 127.0.0.1 (local") !=
               std::string::npos;
      },
      kPatience))
      << ReadFile(dir.File("stdout.txt"));
  EXPECT_NE(ReadFile(dir.File("server.log")).find("frmMain,\texternal ip: 127.0.0.1\n"),
            std::string::npos);

  // The list shows the server after its first announcement.
  std::string json;
  // The announcement comes about 1.5 s after start, so the test polls the list until an entry with
  // the voice port appears.
  EXPECT_TRUE(WaitUntil(
      [&] {
        json = list.Get("/servers.json");
        return json.find("\"port\": " + std::to_string(voice_port)) != std::string::npos;
      },
      kPatience))
      << json;
  EXPECT_NE(json.find("\"address\": \"127.0.0.1\", \"port\": " + std::to_string(voice_port) +
                      ", \"name\": \"E2E & Co\""),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("\"admin_email\": \"ops@example.org\""), std::string::npos);
  // In the HTML page the name's '&' comes out as "&amp;"; the JSON above carries it unescaped.
  EXPECT_NE(list.Get("/").find("<td>E2E &amp; Co</td>"), std::string::npos);

  // SIGUSR1 looks again.
  server.Signal(SIGUSR1);
  // SIGUSR1 causes a second lookup. The log then holds two "external ip" lines, counted over the
  // whole file.
  EXPECT_TRUE(WaitUntil(
      [&] { return Count(ReadFile(dir.File("server.log")), "external ip: 127.0.0.1") == 2; },
      kPatience));

  // SIGTERM ends it in order within the shutdown bound.
  const auto stopping = std::chrono::steady_clock::now();
  server.Signal(SIGTERM);
  // Exit status 0 within six seconds of SIGTERM. The elapsed time is also checked separately in
  // case Wait returns late.
  EXPECT_EQ(server.Wait(std::chrono::seconds(6)), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(6));
  EXPECT_NE(ReadFile(dir.File("server.log")).find("Server shutdown finished"), std::string::npos);
  EXPECT_EQ(list.Stop(), 0);
}

// With PostURL empty and ExternalIPDectection=0 (the key is spelled as the server reads it),
// neither a post nor a lookup may happen. The list must stay empty even at a 1000x speedup.
TEST(ServerListProcess, NothingAnnouncedOrLookedUpWhenSwitchedOff) {
  TListProcess list;
  ASSERT_TRUE(list.Start());
  TempDir dir;
  testing::WriteFile(dir.File("server.ini"),
                     "[Main Config]\nTCPQueryPort=0\nHTTPServer Enabled=0\nBoundToIp=127.0.0.1\n"
                     "ExternalIPDectection=0\n[WebPost]\nPostURL=\n[Servers]\n0=server_cfg E2E\n"
                     "[server_cfg E2E]\nServerUDPPort=" +
                         std::to_string(testing::FreeUdpPort()) + "\n");
  TChildProcess server;
  ASSERT_TRUE(StartServer(server, dir,
                          {"HALVANE_LOOKUP_HOST=" + list.Base(), "HALVANE_WEBPOST_SPEEDUP=1000"}))
      << ReadFile(dir.File("stdout.txt"));
  // The "local addresses" line is awaited before the banner is snapshotted, so the snapshot holds
  // the lines checked below.
  EXPECT_TRUE(WaitUntil(
      [&] {
        return ReadFile(dir.File("stdout.txt")).find("  local addresses ") != std::string::npos;
      },
      kPatience));
  const std::string banner = ReadFile(dir.File("stdout.txt"));
  EXPECT_NE(banner.find("  no server list announcements (PostURL is empty)\n"), std::string::npos)
      << banner;
  EXPECT_NE(banner.find("  external address detection off\n"), std::string::npos);
  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(std::chrono::seconds(6)), 0);
  const std::string log = ReadFile(dir.File("server.log"));
  // No "external ip" line anywhere in the log shows that no lookup was made, not even one that
  // failed.
  EXPECT_EQ(log.find("external ip"), std::string::npos);
  EXPECT_EQ(list.Get("/servers.json"), "[]\n");
  EXPECT_EQ(list.Stop(), 0);
}

}  // namespace
}  // namespace halvane
