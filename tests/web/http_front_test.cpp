// The HTTP front end's request deadline on its clock: a request that is not
// whole when the clock has passed the deadline since its first byte is cut
// off, however steadily its bytes come; one that is whole before is served.
#include "web/http_front.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "common/clock.h"
#include "support/tcp_connect.h"
#include "support/wait_until.h"

namespace halvane {
namespace {

using std::chrono::milliseconds;

int Connect(int port) {
  return testing::ConnectTcp(port);
}

bool Send(int fd, const std::string& text) {
  return ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

// Everything the server sends until it closes; "" when it closed at once.
std::string ReadToEnd(int fd) {
  timeval limit{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::string text;
  char chunk[1024];
  for (;;) {
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    text.append(chunk, static_cast<size_t>(n));
  }
  return text;
}

// Whether the server closed the connection (without waiting).
bool ClosedByServer(int fd) {
  char byte;
  const ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

class HttpFrontClock : public ::testing::Test {
 protected:
  void SetUp() override {
    THttpFront::TLimits limits;
    limits.RequestDeadline = milliseconds(4000);
    http_ = std::make_unique<THttpFront>(limits, nullptr, clock_);
    http_->Get("/", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("hello", "text/plain");
    });
    port_ = http_->bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    serving_ = std::thread([this] { http_->listen_after_bind(); });
    ASSERT_TRUE(testing::WaitUntil([this] { return http_->is_running(); }));
  }
  void TearDown() override {
    http_->stop();
    if (serving_.joinable()) serving_.join();
  }

  TManualClock clock_;
  std::unique_ptr<THttpFront> http_;
  std::thread serving_;
  int port_ = 0;
};

TEST_F(HttpFrontClock, TheRequestDeadlineRunsOnTheClock) {
  const std::string head = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";

  // Three seconds of the clock in steps, each with a byte: within the
  // deadline, so the request is served once it is whole.
  {
    const int fd = Connect(port_);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(Send(fd, head));
    for (int i = 0; i < 3; ++i) {
      clock_.AdvanceMs(1000);
      ASSERT_TRUE(Send(fd, "a"));
    }
    ASSERT_TRUE(Send(fd, "\r\nConnection: close\r\n\r\n"));
    const std::string answer = ReadToEnd(fd);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
    EXPECT_TRUE(answer.ends_with("hello")) << answer;
    ::close(fd);
  }

  // Past the deadline on the clock the next byte ends the connection, long
  // before four seconds of real time have gone by.
  {
    const int fd = Connect(port_);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(Send(fd, head));
    const auto begun = std::chrono::steady_clock::now();
    EXPECT_TRUE(testing::WaitUntil(
        [&] {
          if (ClosedByServer(fd)) return true;
          clock_.AdvanceMs(5000);
          (void)Send(fd, "a");
          std::this_thread::sleep_for(milliseconds(20));
          return ClosedByServer(fd);
        },
        milliseconds(2000)));
    EXPECT_LT(std::chrono::steady_clock::now() - begun, milliseconds(3000));
    ::close(fd);
  }
}

}  // namespace
}  // namespace halvane
