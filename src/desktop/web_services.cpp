#include "desktop/web_services.h"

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
  if (value == nullptr || !ParseInt(value, speedup) || speedup < 1 || speedup > 1000) return 1;
  return static_cast<int>(speedup);
}

TServiceFactory WebPostFactory(int speedup) {
  return [speedup](const TServiceContext& context) -> std::unique_ptr<TProcessService> {
    TWebPostOptions options;
    options.PostURL = context.Settings.PostURL;
    options.Proxy = TProxySettings{};
    options.Clock = context.Host.Clock;
    options.HalfCycle /= speedup;
    options.Step /= speedup;
    return TWebPost::Create(context, std::move(options));
  };
}

}  // namespace halvane
