/*
 * Derives what the headless host gives the announcer and the address lookup from environment
 * values, and picks the folder the web pages are served from.
 */
#include "desktop/web_services.h"

#include <filesystem>

#include "common/text.h"
#include "webpost/web_post.h"

namespace halvane {

std::string AddressLookupURL(const char* lookup_host) {
  std::string host = lookup_host != nullptr ? Trim(lookup_host) : "";
  if (host.empty()) host = kDefaultLookupHost;
  while (!host.empty() && host.back() == '/') host.pop_back();
  const bool has_scheme = host.find("://") != std::string::npos;
  return (has_scheme ? "" : "http://") + host + "/getip.php";
}

int WebPostSpeedup(const char* value) {
  long long speedup = 0;
  // Unparsable or out-of-range values fall back to 1: "0", "1001" and "fast" each give 1, while "
  // 50 " gives 50.
  if (value == nullptr || !ParseInt(value, speedup) || speedup < 1 || speedup > 1000) return 1;
  return static_cast<int>(speedup);
}

TServiceFactory WebPostFactory(int speedup) {
  return [speedup](const TServiceContext& context) -> std::unique_ptr<TProcessService> {
    TWebPostOptions options;
    options.PostURL = context.Settings.PostURL;
    options.Proxy = TProxySettings{};
    options.Clock = context.Host.Clock;
    // Both intervals shrink by the same factor, so the schedule keeps its proportions.
    options.HalfCycle /= speedup;
    options.Step /= speedup;
    return TWebPost::Create(context, std::move(options));
  };
}

std::string PagesFolder(const std::string& working_dir, const std::string& executable) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path own = fs::path(working_dir) / "httpdocs";
  if (fs::is_directory(own, ec)) return own.string();
  if (!executable.empty()) {
    // For /usr/sbin/halvane-server, this is /usr/share/halvane-server/httpdocs.
    const fs::path shipped =
        fs::path(executable).parent_path().parent_path() / "share" / "halvane-server" / "httpdocs";
    if (fs::is_directory(shipped, ec)) return shipped.lexically_normal().string();
  }
  return own.string();
}

}  // namespace halvane
