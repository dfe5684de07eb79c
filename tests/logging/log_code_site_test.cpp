/*
 * Checks the log object that sends each message passing its type and depth masks as one syslog
 * datagram over UDP. The tests cover the datagram's fields, the severity taken from type and
 * depth, and that a tcphost key in the ini picks this object instead of a log file.
 */
#include "logging/log_code_site.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>

#include "common/ini_file.h"
#include "logging/log.h"
#include "support/temp_dir.h"

namespace halvane {
namespace {

// A UDP socket on 127.0.0.1 with an ephemeral port, standing in for syslogd.
class TSyslogListener {
 public:
  // Binding to port 0 lets the system pick a free port, and getsockname then reads back which one,
  // so no fixed port is needed.
  TSyslogListener() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~TSyslogListener() { ::close(fd_); }
  uint16_t Port() const { return port_; }
  // The next datagram, or "" after 2 s.
  std::string Receive() {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 2000) != 1) return "";
    char buf[2048];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
  }

 private:
  int fd_;
  uint16_t port_ = 0;
};

TEST(LogCodeSite, SendsOneSyslogDatagramPerPassingMessage) {
  TSyslogListener listener;
  TLogCodeSite log("localhost:" + std::to_string(listener.Port()));
  // Only the error bit is set, so the warning below is dropped. Had it passed, it would be the
  // first datagram received and the match would fail.
  log.MessageTypes = 1u << lmtError;
  log.MessageDepths = 1u << lmdAll;
  log.Open();
  log.Log(lmtWarning, lmdAll, "SERVER", "filtered out");
  log.LogFmt(lmtError, lmdAll, "UDP VOICE", "playerid %1 not found", {17});
  // The space in the "UDP VOICE" source must appear as an underscore in the APP-NAME field for the
  // match to succeed.
  std::string datagram = listener.Receive();
  // <PRI>1 TIMESTAMP HOST APP-NAME PROCID MSGID - MSG; local0 error = 16*8+3.
  EXPECT_TRUE(std::regex_match(
      datagram,
      std::regex(R"(<131>1 \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z \S+ UDP_VOICE \d+ ERROR - playerid 17 not found)")))
      << datagram;
}

TEST(LogCodeSite, SeverityFollowsTypeAndDepth) {
  // These are syslog severities: error 3, warning 4, ALL at Info 6 and debug 7. An error at the
  // important depth is raised to 2.
  EXPECT_EQ(TLogCodeSite::Severity(lmtError, lmdAll), 3);
  EXPECT_EQ(TLogCodeSite::Severity(lmtError, lmdImportant), 2);
  EXPECT_EQ(TLogCodeSite::Severity(lmtWarning, lmdInfo), 4);
  EXPECT_EQ(TLogCodeSite::Severity(lmtAll, lmdInfo), 6);
  EXPECT_EQ(TLogCodeSite::Severity(lmtDebug, lmdAll), 7);
}

TEST(LogCodeSite, ChosenByTcphostAndWritesNoFile) {
  TSyslogListener listener;
  testing::TempDir dir;
  testing::WriteFile(dir.File("server.ini"),
                     "[Debug]\ntcphost= 127.0.0.1:" + std::to_string(listener.Port()) + " \n");
  // The spaces around the tcphost value do not keep it from being used, and once it is chosen no
  // server.log appears at the path given.
  ASSERT_TRUE(CreateLogObject(dir.File("server.ini"), "Debug", dir.File("server.log")));
  Log(lmtAll, lmdInfo, "server", "Server startup initialized");
  ReleaseLogObject();
  std::string datagram = listener.Receive();
  EXPECT_TRUE(std::regex_search(datagram, std::regex(R"( server \d+ ALL - Server startup initialized$)")))
      << datagram;
  EXPECT_FALSE(std::filesystem::exists(dir.File("server.log")));
}

}  // namespace
}  // namespace halvane
