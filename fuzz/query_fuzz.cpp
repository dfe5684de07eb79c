// Feeds arbitrary bytes to a query connection: the line splitter, the command
// recognition and parameter splitting, and the command dispatch over a host
// with one running virtual server (no account exists, so nothing is
// changed and every run starts from the same state). Each reply must be whole:
// "error", one "ERROR, " line of at most 36 characters, or lines ending in
// "OK"; only quit goes unanswered. Anything else, a crash, a hang or an
// unbounded allocation is a finding.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "common/ini_file.h"
#include "host/server_list.h"
#include "host/server_object.h"
#include "persistence/free_base.h"
#include "query/query_commands.h"
#include "query/query_lines.h"

namespace {

using namespace halvane;

uint16_t FreeUdpPort() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// One host for the whole run, in a temporary folder removed at exit.
struct TFuzzHost {
  TFuzzHost() {
    std::string pattern = (std::filesystem::temp_directory_path() / "halvane-fuzz-XXXXXX");
    folder = ::mkdtemp(pattern.data()) ? pattern : std::string(".");
    db.SetFileName(folder + "/server.db");
    db.SetOpenFlag(TFBOpenFlag::CreateNotExists);
    db.SetActive(true);
    host.Database = &db;
    host.ConfigPath = folder + "/server.ini";
    host.BoundToIp = "127.0.0.1";
    TIniFile ini(host.ConfigPath);
    ini.WriteInteger("server_cfg Fuzz", "ServerUDPPort", FreeUdpPort());
    ini.Flush();
    list.StartNewServer(std::make_unique<TServerObject>(host), "server_cfg Fuzz", -1, nullptr);
    // No login throttle either: its table would carry one run's failed
    // logins into the next.
    commands = std::make_unique<TQueryCommands>(
        TQueryEnvironment{list, db, host, {}, nullptr, &SystemClock()});
  }
  ~TFuzzHost() {
    commands.reset();
    list.StopServer("");
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }

  std::string folder;
  TFreeBase db;
  TServerList list;
  THostContext host;
  std::unique_ptr<TQueryCommands> commands;
};

bool WholeReply(const std::string& reply) {
  if (reply == "error\r\n") return true;
  if (reply.rfind("ERROR, ", 0) == 0) {
    return reply.size() <= 36 + 2 && reply.find("\r\n") == reply.size() - 2;
  }
  return reply.size() >= 4 && reply.compare(reply.size() - 4, 4, "OK\r\n") == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TFuzzHost fuzz_host;
  TQueryConnectionData connection = fuzz_host.commands->NewConnection();
  TQueryLineBuffer lines;
  // The first byte decides where the bytes are cut into two reads.
  const size_t cut = size == 0 ? 0 : data[0] % size;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (std::string_view chunk : {bytes.substr(0, cut), bytes.substr(cut)}) {
    lines.Append(chunk);
    std::string line;
    for (;;) {
      const TQueryLineBuffer::TNext next = lines.Next(line);
      if (next == TQueryLineBuffer::TNext::nViolation) return 0;
      if (next == TQueryLineBuffer::TNext::nNeedMore) break;
      if (line.size() > kMaxQueryLine) __builtin_trap();
      std::string reply;
      if (!fuzz_host.commands->HandleLine(connection, line, reply)) return 0;  // quit
      if (!WholeReply(reply)) __builtin_trap();
    }
  }
  return 0;
}
