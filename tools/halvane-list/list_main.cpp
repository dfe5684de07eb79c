// halvane-list: a small server list for Halvane servers. It takes their
// announcements, answers the address lookup, and shows who is online.
#include <httplib.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "common/text.h"
#include "halvane-list/list_directory.h"
#include "halvane-list/list_pages.h"

#if defined(__SANITIZE_THREAD__)
// The HTTP library is not built with ThreadSanitizer, which cannot see the
// synchronisation inside it (statics it initialises on first use would be
// reported as races among its threads). Reports with the library on either
// stack are left out; the handlers below share only the directory, which
// takes its own lock.
extern "C" const char* __tsan_default_suppressions() {
  return "race:libcpp-httplib.so\n";
}
#endif

namespace {

using halvane::TListDirectory;

void PrintHelp() {
  std::printf(
      "Usage: halvane-list [--listen ADDRESS] [--port PORT]\n"
      "Serves a server list for Halvane servers until SIGINT or SIGTERM.\n\n"
      "  --listen ADDRESS  local address to serve on (default 0.0.0.0)\n"
      "  --port PORT       TCP port (default 8080; 0: any free port)\n\n"
      "  POST /index_webpost.php  announcement of one server (kept 10 minutes)\n"
      "  GET  /getip.php          IP=<the caller's address>\n"
      "  GET  /                   the list as an HTML table\n"
      "  GET  /servers.json       the list as JSON\n");
}

// The caller's address as players would use it: IPv4 without the mapping
// prefix of a dual-stack socket.
std::string PeerAddress(const httplib::Request& request) {
  const std::string& address = request.remote_addr;
  if (address.starts_with("::ffff:") && address.find('.') != std::string::npos) {
    return address.substr(7);
  }
  return address;
}

}  // namespace

int main(int argc, char** argv) {
  std::string listen = "0.0.0.0";
  long long port = 8080;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      PrintHelp();
      return 0;
    }
    if (arg == "--listen" && i + 1 < argc) {
      listen = argv[++i];
    } else if (arg == "--port" && i + 1 < argc && halvane::ParseInt(argv[i + 1], port) &&
               port >= 0 && port <= 65535) {
      ++i;
    } else {
      std::fprintf(stderr, "halvane-list: bad argument \"%s\" (see --help)\n", arg.c_str());
      return 2;
    }
  }

  // Only the sigwait() below sees these, in every thread.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  TListDirectory directory(halvane::SystemClock());
  httplib::Server server;
  server.set_payload_max_length(64 * 1024);
  server.set_read_timeout(5, 0);
  server.set_write_timeout(5, 0);

  server.Post("/index_webpost.php", [&](const httplib::Request& request, httplib::Response& reply) {
    std::vector<std::pair<std::string, std::string>> fields(request.params.begin(),
                                                            request.params.end());
    switch (directory.Announce(PeerAddress(request), fields)) {
      case TListDirectory::ldStored:
        reply.set_content("OK\n", "text/plain");
        break;
      case TListDirectory::ldNoPort:
        reply.status = 400;
        reply.set_content("server_port missing or not a port\n", "text/plain");
        break;
      case TListDirectory::ldFull:
        reply.status = 503;
        reply.set_content("the list is full\n", "text/plain");
        break;
    }
  });
  server.Get("/getip.php", [](const httplib::Request& request, httplib::Response& reply) {
    reply.set_content("IP=" + PeerAddress(request) + "\n", "text/plain");
  });
  server.Get("/", [&](const httplib::Request&, httplib::Response& reply) {
    reply.set_content(halvane::ServerListHtml(directory.Servers()), "text/html; charset=utf-8");
  });
  server.Get("/servers.json", [&](const httplib::Request&, httplib::Response& reply) {
    reply.set_header("Access-Control-Allow-Origin", "*");
    reply.set_content(halvane::ServerListJson(directory.Servers(), directory.NowMicros()),
                      "application/json");
  });

  int bound = 0;
  if (port == 0) {
    bound = server.bind_to_any_port(listen);
  } else if (server.bind_to_port(listen, static_cast<int>(port))) {
    bound = static_cast<int>(port);
  }
  if (bound <= 0) {
    std::fprintf(stderr, "halvane-list: cannot listen on %s port %lld: %s\n", listen.c_str(), port,
                 std::strerror(errno));
    return 1;
  }
  std::atomic<bool> ended{false};
  std::thread serving([&] {
    server.listen_after_bind();
    ended = true;
  });
  // A stop before the server runs would be lost (it would go on serving), so
  // the signals are taken only from then on.
  while (!server.is_running() && !ended) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (ended) {
    serving.join();
    std::fprintf(stderr, "halvane-list: cannot serve on %s port %d\n", listen.c_str(), bound);
    return 1;
  }
  std::printf("halvane-list listening on %s port %d\n", listen.c_str(), bound);
  std::fflush(stdout);

  int received = 0;
  sigwait(&stop_signals, &received);
  server.stop();
  serving.join();
  return 0;
}
