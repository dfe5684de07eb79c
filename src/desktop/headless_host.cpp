#include "desktop/headless_host.h"

#include <pthread.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "desktop/address_lookup.h"
#include "desktop/local_addresses.h"
#include "desktop/web_services.h"
#include "host/server_list.h"
#include "host/server_object.h"
#include "host/startup.h"
#include "logging/log.h"
#include "query/tcp_query.h"
#include "web/web_interface.h"

namespace halvane {

namespace {

// Why start-up has no web interface, when its factory could not create one.
std::string& WebFailure() {
  static std::string why;
  return why;
}

TServiceFactory WebInterfaceFactory() {
  return [](const TServiceContext& context) -> std::unique_ptr<TProcessService> {
    std::string why;
    std::unique_ptr<TWebInterface> web = TWebInterface::Create(context, {}, &why);
    WebFailure() = web ? std::string() : why;
    return web;
  };
}

// The web administration's banner line; none when the operator turned it off.
std::string WebBannerLine() {
  if (const TProcessService* web = WebInterface()) return web->Describe();
  if (!WebFailure().empty()) return "web administration not served: " + WebFailure();
  return {};
}

// The lines of the announcer and the address lookup.
void PrintWebPostLines(const std::string& lookup_url) {
  const TProcessSettings& s = ProcessSettings();
  if (const TProcessService* post = WebPost()) {
    std::printf("  %s\n", post->Describe().c_str());
  } else if (s.PostURL.empty()) {
    std::printf("  no server list announcements (PostURL is empty)\n");
  } else {
    std::printf("  no server list announcements (PostURL \"%s\" is not usable)\n",
                s.PostURL.c_str());
  }
  if (s.ExternalIPDectection) {
    std::printf("  external address from %s (again on SIGUSR1)\n", lookup_url.c_str());
  } else {
    std::printf("  external address detection off\n");
  }
}

void PrintBanner(const std::string& lookup_url) {
  const TProcessSettings& s = ProcessSettings();
  std::printf("Halvane Server %s\n", VersionLabel().c_str());
  if (TServerList* servers = ServerList()) {
    for (const auto& [name, server] : servers->GetServerList()) {
      std::printf("  voice server \"%s\" on UDP port %d\n", name.c_str(),
                  server->Record().Settings()->ServerUDPPort);
    }
  }
  if (const TProcessService* query = TCPQuery()) std::printf("  %s\n", query->Describe().c_str());
  if (const std::string web = WebBannerLine(); !web.empty()) std::printf("  %s\n", web.c_str());
  PrintWebPostLines(lookup_url);
  std::printf("  log file %s\n", s.LogPath.c_str());
  std::fflush(stdout);
}

std::string LocalAddressText() {
  std::string text;
  for (const std::string& address : LocalAddresses()) text += (text.empty() ? "" : ", ") + address;
  return text.empty() ? "none" : text;
}

void LogLocalAddresses() {
  Log(lmtAll, lmdInfo, "frmMain", "local addresses: " + LocalAddressText());
}

// The machine's addresses after each lookup, logged and printed for the
// operator; runs on the lookup's thread.
void ReportAddresses(const TAddressLookupResult& result) {
  const std::string local = LocalAddressText();
  switch (result.Kind) {
    case TAddressLookupResult::alFound:
      LogFmt(lmtAll, lmdInfo, "frmMain", "external ip: %1", {result.ExternalIP});
      std::printf("  external address %s (local addresses %s)\n",
                  result.ExternalIP.empty() ? "not in the answer" : result.ExternalIP.c_str(),
                  local.c_str());
      break;
    case TAddressLookupResult::alFailed:
      Log(lmtError, lmdAll, "frmMain", "unable to detect external ip");
      std::printf("  external address unknown: unable to detect external ip (local addresses %s)\n",
                  local.c_str());
      break;
    case TAddressLookupResult::alDisabled:
      std::printf("  local addresses %s\n", local.c_str());
      break;
  }
  std::fflush(stdout);
}

}  // namespace

std::string VersionLabel() {
  return "v2.0.r17.b17 Win32";
}
std::string VersionText() {
  return "2.0.17.17 Win32";
}

int RunHeadlessHost(const std::vector<std::string>& args) {
  // Every thread inherits this mask, so the signals reach only the sigwait()
  // below: SIGINT and SIGTERM end the process in order, SIGUSR1 looks up the
  // external address again (the desktop's "Update IP's").
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  TServiceFactories factories;
  factories.TCPQuery = [](const TServiceContext& context) {
    return std::make_unique<TTCPQuery>(context);
  };
  factories.WebInterface = WebInterfaceFactory();
  factories.WebPost = WebPostFactory(WebPostSpeedup(std::getenv("HALVANE_WEBPOST_SPEEDUP")));
  SetServiceFactories(std::move(factories));

  if (!Start_Halvane_Server(args)) {
    if (LogObjectExists()) {
      Log(lmtError, lmdAll, "GENERAL", "critical error, shutdown initiated");
    }
    std::fprintf(stderr, "halvane-server: start-up failed, see the log file\n");
    return 1;
  }
  LogLocalAddresses();
  const TProcessSettings& settings = ProcessSettings();
  const std::string lookup_url = AddressLookupURL(std::getenv("HALVANE_LOOKUP_HOST"));
  PrintBanner(lookup_url);

  THttpOptions lookup_http;
  lookup_http.BoundToIp = settings.BoundToIp;
  auto lookup = std::make_unique<TAddressLookup>(settings.ExternalIPDectection, lookup_url,
                                                 lookup_http, ReportAddresses);
  lookup->Refresh();
  for (;;) {
    int received = 0;
    if (sigwait(&signals, &received) != 0) continue;
    if (received != SIGUSR1) break;
    if (!lookup->Refresh()) {
      Log(lmtAll, lmdInfo, "frmMain", "external address lookup still running, none started");
    }
  }
  lookup.reset();  // aborts a lookup in progress
  // A last save that did not reach the database file is a failed stop.
  return Stop_Halvane_Server() ? 0 : 2;
}

}  // namespace halvane
