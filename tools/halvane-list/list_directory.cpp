/*
 * Keeps announced servers in a map keyed by announcing address and port, guarded by one mutex.
 * Announce keeps only the known field names, requires a valid server_port and stores or replaces
 * the entry, stamped with the clock's time. Servers drops entries older than kKeepMicros and
 * returns a copy sorted by case-folded name. Expiry runs only inside these two calls, with the
 * lock held.
 */
#include "halvane-list/list_directory.h"

#include <algorithm>

#include "common/text.h"

namespace halvane {

// A function-local static built once on first call. It holds the 20 names Announce accepts.
const std::vector<std::string>& AnnouncedFieldNames() {
  static const std::vector<std::string> names{"server_adminemail",    "server_isplinkurl",
                                              "server_ispname",       "server_ispcountry",
                                              "server_platform",      "server_version_major",
                                              "server_version_minor", "server_version_release",
                                              "server_version_build", "server_port",
                                              "server_name",          "server_uptime",
                                              "server_password",      "server_type1",
                                              "server_type2",         "clients_current",
                                              "clients_maximum",      "channels_current",
                                              "server_linkurl",       "server_queryport"};
  return names;
}

TListDirectory::TOutcome TListDirectory::Announce(
    const std::string& address, const std::vector<std::pair<std::string, std::string>>& fields) {
  TListedServer server;
  server.Address = address;
  for (const auto& [name, value] : fields) {
    const auto& known = AnnouncedFieldNames();
    if (std::find(known.begin(), known.end(), name) == known.end()) continue;
    // emplace leaves an existing key alone, so for a repeated name the first value stays. Each
    // value is cut by CutTo to 255.
    server.Fields.emplace(name, CutTo(value, 255));
  }
  long long port = 0;
  const auto it = server.Fields.find("server_port");
  // The port must parse and lie in 1..65535, so "0", "70000" or a missing field give ldNoPort.
  // This is decided before the lock is taken.
  if (it == server.Fields.end() || !ParseInt(it->second, port) || port < 1 || port > 65535) {
    return ldNoPort;
  }
  server.Port = static_cast<int>(port);

  std::lock_guard guard(lock_);
  const int64_t now = clock_.NowMicros();
  server.AnnouncedMicros = now;
  const auto key = std::make_pair(address, server.Port);
  // Only a new key meeting a full map triggers expiry. A server already listed is always
  // re-stored, even at capacity.
  if (servers_.find(key) == servers_.end() && servers_.size() >= kMaxServers) {
    Expire(now);  // only a full list needs the room now
    if (servers_.size() >= kMaxServers) return ldFull;
  }
  servers_[key] = std::move(server);
  return ldStored;
}

std::vector<TListedServer> TListDirectory::Servers() {
  std::vector<TListedServer> list;
  {
    std::lock_guard guard(lock_);
    Expire(clock_.NowMicros());
    for (const auto& entry : servers_) list.push_back(entry.second);
  }
  // The map already yields entries ordered by address then port. A stable sort on name keeps that
  // order among equal names.
  std::stable_sort(list.begin(), list.end(), [](const TListedServer& a, const TListedServer& b) {
    const auto name_a = a.Fields.find("server_name"), name_b = b.Fields.find("server_name");
    const std::string left = LowerCase(name_a == a.Fields.end() ? "" : name_a->second);
    const std::string right = LowerCase(name_b == b.Fields.end() ? "" : name_b->second);
    return left < right;
  });
  return list;
}

void TListDirectory::Expire(int64_t now) {
  std::erase_if(servers_, [&](const auto& entry) {
    // An entry exactly kKeepMicros old is dropped as well, because the test is >=.
    return now - entry.second.AnnouncedMicros >= kKeepMicros;
  });
}

}  // namespace halvane
