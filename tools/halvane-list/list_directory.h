#pragma once
// TListDirectory: the servers a server list knows.
//
// A server is known by the address it announced from and its "server_port";
// each announcement replaces what the last one said, and a server that has
// not announced for 10 minutes is forgotten. The number of servers is
// bounded so that a flood of forms cannot grow the list without end.
//
// Thread safety: every operation takes the directory's lock; the list
// service's connection threads share one directory.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/clock.h"

namespace halvane {

struct TListedServer {
  std::string Address;                        // the announcing peer
  int Port = 0;                               // "server_port"
  std::map<std::string, std::string> Fields;  // the announced fields, each cut to 255
  int64_t AnnouncedMicros = 0;                // on the directory's clock
};

class TListDirectory {
 public:
  static constexpr int64_t kKeepMicros = 10 * 60 * 1'000'000LL;
  static constexpr size_t kMaxServers = 10000;

  enum TOutcome { ldStored, ldNoPort, ldFull };

  explicit TListDirectory(const TClock& clock) : clock_(clock) {}

  // Keeps the form's announced fields (unknown names are left out; for a
  // repeated name the first value counts). ldNoPort when "server_port" is
  // not a port number, ldFull when a new server would exceed kMaxServers.
  TOutcome Announce(const std::string& address,
                    const std::vector<std::pair<std::string, std::string>>& fields);
  // The servers announced within the last 10 minutes, by name (letter case
  // ignored), then address and port.
  std::vector<TListedServer> Servers();
  int64_t NowMicros() const { return clock_.NowMicros(); }

 private:
  void Expire(int64_t now);  // expects lock_ held

  const TClock& clock_;
  std::mutex lock_;
  std::map<std::pair<std::string, int>, TListedServer> servers_;  // guarded by lock_
};

// The names of the fields that an announcement carries.
const std::vector<std::string>& AnnouncedFieldNames();

}  // namespace halvane
