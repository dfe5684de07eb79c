/*
 * Builds the form that announces one virtual server. SnapshotServer copies a running server's
 * values out of its snapshot inside the server list's visit callback, and UptimeSeconds turns the
 * start time into whole seconds. AnnouncementForm then pairs that plain copy with TAnnouncer's
 * operator data, so the form is built after the visit has ended.
 */
#include "webpost/announcement.h"

#include <cmath>

#include "host/process_settings.h"
#include "host/server_list.h"
#include "host/server_object.h"

namespace halvane {

TAnnouncer TAnnouncer::From(const TProcessSettings& settings) {
  return TAnnouncer{settings.AdminEmail, settings.ISPLinkURL, settings.ISPName, settings.ISPCountry,
                    settings.TCPQueryPort};
}

uint64_t UptimeSeconds(TDateTime start, TDateTime now) {
  // The difference is counted in days, so it is scaled by 86400 and rounded: a difference of 0.5
  // gives 43200 seconds.
  const double seconds = std::round((now - start) * 86400.0);
  // A start after `now` gives a negative value, which is answered as 0 rather than cast to a
  // wrapped unsigned number.
  return seconds > 0 ? static_cast<uint64_t>(seconds) : 0;
}

std::optional<TAnnouncedServer> SnapshotServer(TServerList& servers, const std::string& config_name,
                                               TDateTime now) {
  std::optional<TAnnouncedServer> copy;
  servers.VisitServer(config_name, [&](TServerObject& server) {
    // A server that is listed but not running leaves `copy` empty, the same answer the caller gets
    // when the callback never runs.
    if (!server.Running()) return;
    const TServerSnapshot snapshot = server.Voice().Snapshot(TSnapshotDetail::sdCounts);
    const std::shared_ptr<const TServerSettings>& settings = snapshot.Settings;
    TAnnouncedServer& s = copy.emplace();
    s.Port = settings->ServerUDPPort;
    s.Name = settings->ServerName.str();
    s.Platform = settings->Platform.str();
    s.VersionMajor = settings->VersionMajor;
    s.VersionMinor = settings->VersionMinor;
    s.VersionRelease = settings->VersionRelease;
    s.VersionBuild = settings->VersionBuild;
    s.UptimeSeconds = UptimeSeconds(snapshot.StartTime, now);
    s.HasPassword = !settings->ServerPassword.str().empty();
    s.ServerType = settings->ServerType;
    s.MaxUsers = settings->ServerMaxUsers;
    s.LinkURL = settings->WebPost_LinkURL.str();
    s.Clients = snapshot.Players;
    s.Channels = snapshot.Channels;
  });
  return copy;
}

TFormFields AnnouncementForm(const TAnnouncer& announcer, const TAnnouncedServer& server) {
  // Fields go out in this vector's order. ServerType bit 1 selects clan over public and bit 4
  // selects freeware over commercial, so a type of 5 gives "clan" and "freeware", and a type of 2
  // gives "public" and "commercial".
  return {
      {"server_adminemail", announcer.AdminEmail},
      {"server_isplinkurl", announcer.ISPLinkURL},
      {"server_ispname", announcer.ISPName},
      {"server_ispcountry", announcer.ISPCountry},
      {"server_platform", server.Platform},
      {"server_version_major", std::to_string(server.VersionMajor)},
      {"server_version_minor", std::to_string(server.VersionMinor)},
      {"server_version_release", std::to_string(server.VersionRelease)},
      {"server_version_build", std::to_string(server.VersionBuild)},
      {"server_port", std::to_string(server.Port)},
      {"server_name", server.Name},
      {"server_uptime", std::to_string(server.UptimeSeconds)},
      {"server_password", server.HasPassword ? "1" : "0"},
      {"server_type1", (server.ServerType & 1) != 0 ? "clan" : "public"},
      {"server_type2", (server.ServerType & 4) != 0 ? "freeware" : "commercial"},
      {"clients_current", std::to_string(server.Clients)},
      {"clients_maximum", std::to_string(server.MaxUsers)},
      {"channels_current", std::to_string(server.Channels)},
      {"server_linkurl", server.LinkURL},
      {"server_queryport", std::to_string(announcer.TCPQueryPort)},
  };
}

}  // namespace halvane
