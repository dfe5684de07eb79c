// halvane-login-limits: what a stranger on one address gets out of a real
// server, on loopback only.
//
//   halvane-login-limits [--server PATH] [--seconds S] [--held N]
//
// It starts halvane-server in a temporary folder with the voice port, the
// query port and the web administration on free ports of 127.0.0.1, and then,
// each phase bounded by S seconds (default 8):
//
// 1. Wrong-password logins to the generated "admin" account from 127.0.0.1 on
//    each port, as fast as they are answered (UDP: one in flight; query: one
//    per connection on as many connections as the port keeps open; web: 32
//    requests in parallel). "answered" counts the replies; "checked" counts
//    the guesses whose password the server actually compared, read from the
//    server's log ("login of ... failed"; a refused guess logs "refused").
// 2. N (default 1,000) connections held open from 127.0.0.1 on the query port
//    (idle) and on the web port (one request line, never finished); while they
//    are held, the time the operator on 127.0.0.2 waits for the query
//    greeting and for a web page with the right password (10 s at most).
// 3. 20 players join a 32-slot server; then logins that are answered but
//    never acknowledged nor joined arrive at 500 a second from 240 addresses
//    while a real player logs in and joins every 200 ms: how many of them
//    were refused.
//
// It stops the server at the end and removes the folder.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client/voice_client.h"
#include "harness/server_process.h"
#include "protocol/maintenance_messages.h"
#include "protocol/message.h"
#include "protocol/packet_headers.h"

namespace halvane {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

double SecondsSince(Clock::time_point begun) {
  return std::chrono::duration<double>(Clock::now() - begun).count();
}

sockaddr_in Address(const std::string& ip, uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  ::inet_pton(AF_INET, ip.c_str(), &address.sin_addr);
  return address;
}

// A socket of `type` bound to `from` (port 0), or -1.
int BoundSocket(int type, const std::string& from) {
  const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const sockaddr_in local = Address(from, 0);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

uint16_t FreeTcpPort() {
  const int fd = BoundSocket(SOCK_STREAM, "127.0.0.1");
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  uint16_t port = 0;
  if (fd >= 0 && ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) == 0) {
    port = ntohs(bound.sin_port);
  }
  if (fd >= 0) ::close(fd);
  return port;
}

// A blocking TCP connection from `from`, with send and receive timeouts.
int Connect(const std::string& from, uint16_t port, milliseconds timeout) {
  const int fd = BoundSocket(SOCK_STREAM, from);
  if (fd < 0) return -1;
  timeval tv{static_cast<time_t>(timeout.count() / 1000),
             static_cast<suseconds_t>(timeout.count() % 1000 * 1000)};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  const sockaddr_in to = Address("127.0.0.1", port);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool SendAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Reads up to and including the first LF; empty on end, error or timeout.
std::string ReadLine(int fd) {
  std::string line;
  char c = 0;
  while (::recv(fd, &c, 1, 0) == 1) {
    line += c;
    if (c == '\n') return line;
  }
  return {};
}

std::string Base64(const std::string& text) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < text.size(); i += 3) {
    uint32_t n = static_cast<uint8_t>(text[i]) << 16;
    if (i + 1 < text.size()) n |= static_cast<uint8_t>(text[i + 1]) << 8;
    if (i + 2 < text.size()) n |= static_cast<uint8_t>(text[i + 2]);
    out += kDigits[(n >> 18) & 63];
    out += kDigits[(n >> 12) & 63];
    out += i + 1 < text.size() ? kDigits[(n >> 6) & 63] : '=';
    out += i + 2 < text.size() ? kDigits[n & 63] : '=';
  }
  return out;
}

// The status code of one GET / with Basic credentials; 0 when unanswered.
int WebGet(const std::string& from, uint16_t port, const std::string& user,
           const std::string& password, milliseconds timeout) {
  const int fd = Connect(from, port, timeout);
  if (fd < 0) return 0;
  const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Basic " +
                              Base64(user + ":" + password) + "\r\nConnection: close\r\n\r\n";
  int status = 0;
  if (SendAll(fd, request)) {
    const std::string line = ReadLine(fd);
    if (line.size() > 12 && line.starts_with("HTTP/1.")) status = std::atoi(line.c_str() + 9);
  }
  ::close(fd);
  return status;
}

// One login request as a client's first datagram.
std::vector<uint8_t> LoginDatagram(const std::string& nick, const std::string& login,
                                   const std::string& password) {
  TLoginRequest request;
  request.ClientName = "halvane-login-limits";
  request.ClientPlatform = "Linux";
  request.ClientVersion = {2, 0, 13, 1};
  request.NickName = nick;
  request.LogInName = login;
  request.Password = password;
  PacketPtr packet = Encode(request);
  TMaintenanceView(*packet).SetSequence(1);
  SetChecksum(*packet);
  return std::vector<uint8_t>(packet->Data(), packet->Data() + packet->Size());
}

// The result of a login sent from a new socket of `from`; 0 when unanswered.
int32_t UdpLogin(const std::string& from, uint16_t port, const std::vector<uint8_t>& datagram) {
  const int fd = BoundSocket(SOCK_DGRAM, from);
  if (fd < 0) return 0;
  const sockaddr_in to = Address("127.0.0.1", port);
  int32_t result = 0;
  if (::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to),
               sizeof to) == static_cast<ssize_t>(datagram.size())) {
    pollfd wait{fd, POLLIN, 0};
    uint8_t reply[1024];
    if (::poll(&wait, 1, 1000) == 1) {
      const ssize_t n = ::recv(fd, reply, sizeof reply, 0);
      if (n >= 92) {
        int32_t value = 0;
        std::memcpy(&value, reply + 88, 4);  // little-endian on every host this runs on
        result = value;
      }
    }
  }
  ::close(fd);
  return result;
}

// Lines of `category` that say a guess of "admin" from `address` was
// checked and wrong, including those the log's limiter left out.
long CheckedInLog(const std::string& log, const std::string& category, const std::string& address) {
  const std::string failed = "login of \"admin\" from " + address + " failed";
  const std::string left_out = " similar lines left out, the first: ";
  long count = 0;
  std::istringstream lines(log);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.find(category) == std::string::npos || line.find(failed) == std::string::npos) {
      continue;
    }
    const size_t summary = line.find(left_out);
    if (summary == std::string::npos) {
      ++count;
      continue;
    }
    size_t start = summary;
    while (start > 0 && std::isdigit(static_cast<unsigned char>(line[start - 1]))) --start;
    count += std::atol(line.c_str() + start);
  }
  return count;
}

struct TGuessFigures {
  long Answered = 0;
  long Checked = 0;
  double Seconds = 0;
};

void PrintGuesses(const char* port, const TGuessFigures& f) {
  std::printf("  %-6s answered %7.1f/s   checked %6.2f/s   (%ld checked of %ld in %.1f s)\n", port,
              f.Answered / f.Seconds, f.Checked / f.Seconds, f.Checked, f.Answered, f.Seconds);
}

struct TPorts {
  uint16_t Udp = 0, Query = 0, Web = 0;
};

TGuessFigures GuessUdp(const TPorts& ports, double seconds) {
  TGuessFigures f;
  const auto begun = Clock::now();
  for (long i = 0; SecondsSince(begun) < seconds; ++i) {
    const int32_t result = UdpLogin("127.0.0.1", ports.Udp,
                                    LoginDatagram("Guess", "admin", "guess" + std::to_string(i)));
    f.Answered += result != 0;
  }
  f.Seconds = SecondsSince(begun);
  return f;
}

TGuessFigures GuessQuery(const TPorts& ports, double seconds) {
  TGuessFigures f;
  std::atomic<long> answered{0};
  const auto begun = Clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([&, t] {
      long i = 0;
      while (SecondsSince(begun) < seconds) {
        const int fd = Connect("127.0.0.1", ports.Query, milliseconds(2000));
        if (fd < 0 || ReadLine(fd) != "[HV]\r\n") {
          if (fd >= 0) ::close(fd);
          std::this_thread::sleep_for(milliseconds(50));
          continue;
        }
        while (SecondsSince(begun) < seconds &&
               SendAll(fd, "login admin guess" + std::to_string(t) + "x" + std::to_string(i++) +
                               "\r\n") &&
               !ReadLine(fd).empty()) {
          ++answered;
        }
        ::close(fd);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  f.Answered = answered;
  f.Seconds = SecondsSince(begun);
  return f;
}

TGuessFigures GuessWeb(const TPorts& ports, double seconds) {
  TGuessFigures f;
  std::atomic<long> answered{0};
  const auto begun = Clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < 32; ++t) {
    threads.emplace_back([&, t] {
      for (long i = 0; SecondsSince(begun) < seconds; ++i) {
        const int status =
            WebGet("127.0.0.1", ports.Web, "admin",
                   "guess" + std::to_string(t) + "x" + std::to_string(i), milliseconds(3000));
        if (status == 401) {
          ++answered;
        } else {
          std::this_thread::sleep_for(milliseconds(20));
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  f.Answered = answered;
  f.Seconds = SecondsSince(begun);
  return f;
}

// Opens `count` connections from 127.0.0.1 without waiting for them, each
// sending `first` once (nothing when empty); closes them at the end.
class THeldConnections {
 public:
  THeldConnections(uint16_t port, size_t count, const std::string& first) {
    const sockaddr_in to = Address("127.0.0.1", port);
    for (size_t i = 0; i < count; ++i) {
      const int fd = BoundSocket(SOCK_STREAM, "127.0.0.1");
      if (fd < 0) break;
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
      ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to);
      fds_.push_back(fd);
    }
    // Give the connections time to be set up before anything is sent.
    std::this_thread::sleep_for(milliseconds(500));
    for (int fd : fds_) {
      if (!first.empty()) (void)::send(fd, first.data(), first.size(), MSG_NOSIGNAL);
    }
  }
  ~THeldConnections() {
    for (int fd : fds_) ::close(fd);
  }
  size_t Opened() const { return fds_.size(); }
  // What became of the connections by now: closed by the server, open after
  // it sent something (accepted, greeted), or open without a byte (not
  // accepted yet, or accepted without a word). What arrived is dropped.
  struct TFate {
    size_t Closed = 0, Answered = 0, Silent = 0;
  };
  TFate Fate() const {
    TFate fate;
    for (int fd : fds_) {
      char buffer[512];
      ssize_t n;
      bool got = false;
      while ((n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) got = true;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        (got ? fate.Answered : fate.Silent) += 1;
      } else {
        ++fate.Closed;
      }
    }
    return fate;
  }

 private:
  std::vector<int> fds_;
};

// Seconds until the greeting arrives on a connection from `from`; -1 when
// it does not within 10 s.
double QueryGreetingWait(const TPorts& ports, const std::string& from) {
  const auto begun = Clock::now();
  const int fd = Connect(from, ports.Query, milliseconds(10000));
  const bool greeted = fd >= 0 && ReadLine(fd) == "[HV]\r\n";
  if (fd >= 0) ::close(fd);
  return greeted ? SecondsSince(begun) : -1;
}

double WebPageWait(const TPorts& ports, const std::string& from, const std::string& password) {
  const auto begun = Clock::now();
  const int status = WebGet(from, ports.Web, "admin", password, milliseconds(10000));
  return status != 0 && status != 401 ? SecondsSince(begun) : -1;
}

void PrintWait(const char* what, double seconds) {
  if (seconds < 0) {
    std::printf("  %-40s no answer within 10 s\n", what);
  } else {
    std::printf("  %-40s %.3f s\n", what, seconds);
  }
}

struct TFloodFigures {
  long Sent = 0;
  int Tried = 0;
  int Refused = 0;
};

TFloodFigures SlotFlood(const TPorts& ports, double seconds) {
  TFloodFigures f;
  std::vector<std::unique_ptr<TVoiceClient>> present;
  for (int i = 0; i < 20; ++i) {
    auto player = std::make_unique<TVoiceClient>();
    TClientLogin login;
    login.NickName = "Present" + std::to_string(i);
    if (!player->Open("127.0.0.1", ports.Udp, "127.0.0.1")) break;
    auto answer = player->Login(login);
    if (!answer || answer->Result != 1 || !player->Join()) break;
    present.push_back(std::move(player));
  }
  std::printf("  %zu players joined before the flood\n", present.size());

  std::atomic<bool> stop{false};
  std::atomic<long> sent{0};
  std::thread flood([&] {
    // 240 addresses, 16 sockets each, a new nick every time.
    std::vector<int> sockets;
    for (int a = 10; a < 250; ++a) {
      for (int s = 0; s < 16; ++s) {
        const int fd = BoundSocket(SOCK_DGRAM, "127.0.0." + std::to_string(a));
        if (fd >= 0) sockets.push_back(fd);
      }
    }
    const sockaddr_in to = Address("127.0.0.1", ports.Udp);
    const auto begun = Clock::now();
    for (long i = 0; !stop && !sockets.empty(); ++i) {
      const std::vector<uint8_t> datagram = LoginDatagram("Flood" + std::to_string(i), "", "");
      (void)::sendto(sockets[i % sockets.size()], datagram.data(), datagram.size(), 0,
                     reinterpret_cast<const sockaddr*>(&to), sizeof to);
      ++sent;
      // 500 a second.
      std::this_thread::sleep_until(begun + milliseconds(2 * (i + 1)));
    }
    for (int fd : sockets) ::close(fd);
  });
  std::this_thread::sleep_for(milliseconds(500));
  const auto begun = Clock::now();
  while (SecondsSince(begun) < seconds) {
    TVoiceClient player;
    TClientLogin login;
    login.NickName = "Real" + std::to_string(f.Tried);
    ++f.Tried;
    bool in = false;
    if (player.Open("127.0.0.1", ports.Udp, "127.0.0.1")) {
      auto answer = player.Login(login);
      in = answer && answer->Result == 1 && player.Join();
      if (in) player.Logout();
    }
    f.Refused += in ? 0 : 1;
    std::this_thread::sleep_for(milliseconds(200));
  }
  stop = true;
  flood.join();
  f.Sent = sent;
  return f;
}

int Run(const std::string& server_path, double seconds, size_t held) {
  // Every held connection costs a descriptor here and one in the server.
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
  char dir_template[] = "/tmp/halvane-login-limits-XXXXXX";
  const char* dir = ::mkdtemp(dir_template);
  if (dir == nullptr) {
    std::fprintf(stderr, "no temporary folder\n");
    return 1;
  }
  TPorts ports;
  ports.Udp = TServerProcess::FreeUdpPort();
  ports.Query = FreeTcpPort();
  ports.Web = FreeTcpPort();
  {
    std::ofstream ini(std::string(dir) + "/server.ini");
    ini << "[Main Config]\nTCPQueryPort=" << ports.Query
        << "\nHTTPServer Enabled=1\nHTTPServer Port=" << ports.Web
        << "\nExternalIPDectection=0\nBoundToIp=127.0.0.1\n[WebPost]\nPostURL=\n"
        << "[server_cfg Default]\nServerUDPPort=" << ports.Udp << "\nServerMaxUsers=32\n";
  }
  int status = 0;
  {
    TServerProcess server({.Executable = server_path, .Port = ports.Udp, .Dir = dir});
    if (!server.Start()) {
      std::fprintf(stderr, "the server did not start: %s\n", server.Error().c_str());
      std::filesystem::remove_all(dir);
      return 1;
    }
    const std::string password = server.AdminPassword();
    std::printf("halvane-login-limits: server pid %d, UDP %u, query %u, web %u\n",
                static_cast<int>(server.Pid()), ports.Udp, ports.Query, ports.Web);

    std::printf("\nWrong-password logins from one address (127.0.0.1), %.0f s each:\n", seconds);
    TGuessFigures udp = GuessUdp(ports, seconds);
    TGuessFigures query = GuessQuery(ports, seconds);
    TGuessFigures web = GuessWeb(ports, seconds);
    std::this_thread::sleep_for(milliseconds(1500));  // the log's limiter reports what it held
    const std::string log = server.Log();
    udp.Checked = CheckedInLog(log, "UDP VOICE", "127.0.0.1");
    query.Checked = CheckedInLog(log, "TCPQUERY", "127.0.0.1");
    web.Checked = CheckedInLog(log, "WEBINTERFACE", "127.0.0.1");
    PrintGuesses("UDP", udp);
    PrintGuesses("query", query);
    PrintGuesses("web", web);

    std::printf("\nThe operator (127.0.0.2) while %zu connections from 127.0.0.1 are held:\n",
                held);
    PrintWait("query greeting, no connection held", QueryGreetingWait(ports, "127.0.0.2"));
    {
      THeldConnections idle(ports.Query, held, "");
      PrintWait("query greeting, idle ones held", QueryGreetingWait(ports, "127.0.0.2"));
      const auto fate = idle.Fate();
      std::printf("    of %zu: %zu greeted and open, %zu closed, %zu not accepted yet\n",
                  idle.Opened(), fate.Answered, fate.Closed, fate.Silent);
    }
    PrintWait("web page, no connection held", WebPageWait(ports, "127.0.0.2", password));
    {
      THeldConnections slow(ports.Web, held, "GET / HTTP/1.1\r\n");
      PrintWait("web page, slow ones held", WebPageWait(ports, "127.0.0.2", password));
      const auto fate = slow.Fate();
      std::printf("    of %zu: %zu closed, %zu open (accepted or not)\n", slow.Opened(),
                  fate.Closed, fate.Answered + fate.Silent);
    }

    std::printf("\nLogin flood against a 32-slot server, %.0f s:\n", seconds);
    const TFloodFigures flood = SlotFlood(ports, seconds);
    std::printf("  %ld flood logins sent; real players refused: %d of %d\n", flood.Sent,
                flood.Refused, flood.Tried);
    status = server.Stop();
  }
  std::filesystem::remove_all(dir);
  return status == 0 ? 0 : 1;
}

}  // namespace
}  // namespace halvane

int main(int argc, char** argv) {
  std::string server = HALVANE_SERVER_PATH;
  double seconds = 8;
  size_t held = 1000;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--server") {
      server = argv[i + 1];
    } else if (option == "--seconds") {
      seconds = std::atof(argv[i + 1]);
    } else if (option == "--held") {
      held = static_cast<size_t>(std::atol(argv[i + 1]));
    } else {
      std::fprintf(stderr, "usage: %s [--server PATH] [--seconds S] [--held N]\n", argv[0]);
      return 2;
    }
  }
  if (seconds <= 0 || seconds > 60 || held > 5000) {
    std::fprintf(stderr, "--seconds 0..60, --held at most 5000\n");
    return 2;
  }
  return halvane::Run(server, seconds, held);
}
