#pragma once
// The announcer and the address lookup as the headless host sets them up.
//
// Two environment variables adjust them without a configuration key:
// HALVANE_LOOKUP_HOST names the host of the address lookup ("host",
// "host:port", or with "http://" or "https://" in front; default our public
// list host), and HALVANE_WEBPOST_SPEEDUP, a whole number n from 1 to
// 1000, runs the announcer's schedule n times faster (for tests: with 100
// the first announcement comes after 1.5 s).

#include <string>

#include "host/startup.h"

namespace halvane {

inline constexpr const char* kDefaultLookupHost = "serverlist.halvane.org";

// The lookup URL for a value of HALVANE_LOOKUP_HOST (null or empty: the
// default host): "http://" unless the value names its scheme, then the host,
// then "/getip.php".
std::string AddressLookupURL(const char* lookup_host);

// The speed-up for a value of HALVANE_WEBPOST_SPEEDUP; 1 for null or for
// anything but a whole number from 1 to 1000.
int WebPostSpeedup(const char* value);

// Creates the announcer with the process's settings, direct connections
// (the proxy settings are never configured) and a schedule `speedup` times
// faster than normal.
TServiceFactory WebPostFactory(int speedup);

// The folder the web administration serves its pages from: `working_dir`'s
// httpdocs when there is one (the operator's own pages), else the pages an
// install shipped beside the executable, <prefix>/share/halvane-server/httpdocs
// for an executable in <prefix>/sbin or <prefix>/bin; else `working_dir`'s
// httpdocs all the same (its pages are then missing).
std::string PagesFolder(const std::string& working_dir, const std::string& executable);

}  // namespace halvane
