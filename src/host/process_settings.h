#pragma once
// TProcessSettings: process-wide settings and file paths, set during start-up
// from the command line and server.ini and read-only afterwards (except that
// "HTTPServer Enabled" falls to false when the web interface cannot start).

#include <cstdint>
#include <string>
#include <vector>

namespace halvane {

inline constexpr const char* kDefaultPostURL = "http://serverlist.halvane.org/index_webpost.php";

struct TProcessSettings {
  std::string DatabasePath;
  std::string ConfigPath;
  std::string LogPath;
  std::string PidValue;
  int64_t HTTPServerPort = 14534;
  bool HTTPServerEnabled = true;
  // PEM files; both empty: the web administration speaks plain HTTP.
  std::string HTTPServerCertFile;
  std::string HTTPServerKeyFile;
  bool ExternalIPDectection = true;
  std::string DateTimeFormat = "dd-mm-yyyy hh:nn:ss";
  int64_t TCPQueryPort = 51234;
  std::string BoundToIp;
  // The monitoring endpoint: 0 leaves it out. Served without authentication,
  // so by default on the loopback address only.
  int64_t MetricsPort = 0;
  std::string MetricsBoundToIp = "127.0.0.1";
  std::string AdminEmail = "na";
  std::string ISPLinkURL = "na";
  std::string ISPName = "Private";
  std::string ISPCountry = "Earth";
  std::string PostURL = kDefaultPostURL;
};

// Fills ConfigPath, DatabasePath, LogPath and PidValue from arguments of the
// form "-INI=path", "-DB=path", "-LOG=path", "-PID=text" (prefix in any case,
// value as given; a later option wins). Other arguments are ignored.
void ParseCommandLine(const std::vector<std::string>& args, TProcessSettings& settings);

// The working directory + "/" + name.
std::string DefaultPath(const std::string& name);

// `length` characters drawn uniformly from lower-case letters and digits by
// the system's generator (SecureRandomText).
std::string RandomString(size_t length);

}  // namespace halvane
