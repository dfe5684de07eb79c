#pragma once
// The form that announces one virtual server to a server list.

#include <cstdint>
#include <optional>
#include <string>

#include "common/date_time.h"
#include "webpost/form_encoding.h"

namespace halvane {

class TServerList;
class TServerObject;
struct TProcessSettings;

// What is announced of one virtual server, copied while the server list's
// lock keeps the server from being stopped.
struct TAnnouncedServer {
  int32_t Port = 0;
  std::string Name;
  std::string Platform;
  uint16_t VersionMajor = 0, VersionMinor = 0, VersionRelease = 0, VersionBuild = 0;
  uint64_t UptimeSeconds = 0;
  bool HasPassword = false;  // the password itself is never announced
  uint16_t ServerType = 0;
  size_t Clients = 0;
  uint16_t MaxUsers = 0;
  size_t Channels = 0;
  std::string LinkURL;
};

// The operator's data announced with every server.
struct TAnnouncer {
  std::string AdminEmail;
  std::string ISPLinkURL;
  std::string ISPName;
  std::string ISPCountry;
  int64_t TCPQueryPort = 0;

  static TAnnouncer From(const TProcessSettings& settings);
};

// Whole seconds from `start` to `now`, rounded; 0 when negative.
uint64_t UptimeSeconds(TDateTime start, TDateTime now);

// Copies what is announced of the server `config_name` under the list's lock
// (from the server's snapshot); empty when no such server is listed.
std::optional<TAnnouncedServer> SnapshotServer(TServerList& servers, const std::string& config_name,
                                               TDateTime now);

// The 20 fields in the order the list expects them.
TFormFields AnnouncementForm(const TAnnouncer& announcer, const TAnnouncedServer& server);

}  // namespace halvane
