#include "desktop/headless_host.h"

#include <pthread.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>

#include "common/clock.h"
#include "desktop/address_lookup.h"
#include "desktop/local_addresses.h"
#include "desktop/web_services.h"
#include "host/server_list.h"
#include "host/server_object.h"
#include "host/service_notify.h"
#include "host/startup.h"
#include "logging/log.h"
#include "logging/log_file.h"
#include "metrics/metrics_service.h"
#include "query/tcp_query.h"
#include "voice/voice_server.h"
#include "web/web_interface.h"

namespace halvane {

namespace {

// Why start-up has no web interface, when its factory could not create one.
std::string& WebFailure() {
  static std::string why;
  return why;
}

// The running executable, for the pages an install shipped beside it.
std::string ExecutablePath() {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/exe", ec).string();
}

// The web administration start-up created, for the monitoring endpoint's
// count of sessions; it outlives that endpoint (start-up creates it before
// and releases it after).
TWebInterface*& CreatedWeb() {
  static TWebInterface* web = nullptr;
  return web;
}

TServiceFactory WebInterfaceFactory() {
  return [](const TServiceContext& context) -> std::unique_ptr<TProcessService> {
    std::string why;
    TWebInterface::TOptions options;
    std::error_code ec;
    options.DocumentRoot =
        PagesFolder(std::filesystem::current_path(ec).string(), ExecutablePath());
    std::unique_ptr<TWebInterface> web = TWebInterface::Create(context, options, &why);
    WebFailure() = web ? std::string() : why;
    CreatedWeb() = web.get();
    return web;
  };
}

TServiceFactory MetricsFactory(std::chrono::system_clock::time_point started) {
  return [started](const TServiceContext& context) -> std::unique_ptr<TProcessService> {
    TMetricsSources sources;
    sources.Version = VersionText();
    sources.StartTime = started;
    sources.QueryConnectionsOpen = []() -> uint64_t {
      const auto* query = dynamic_cast<const TTCPQuery*>(TCPQuery());
      return query ? query->OpenConnections() : 0;
    };
    sources.WebSessionsOpen = []() -> uint64_t {
      TWebInterface* web = WebInterface() ? CreatedWeb() : nullptr;
      return web ? web->Sessions().Count() : 0;
    };
    return TMetricsService::Create(context, std::move(sources));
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
                  server->Voice().Settings()->ServerUDPPort);
    }
  }
  if (const TProcessService* query = TCPQuery()) std::printf("  %s\n", query->Describe().c_str());
  if (const std::string web = WebBannerLine(); !web.empty()) std::printf("  %s\n", web.c_str());
  if (const TProcessService* metrics = Metrics()) {
    std::printf("  %s\n", metrics->Describe().c_str());
  }
  PrintWebPostLines(lookup_url);
  if (s.LogPath == TLogFile::kStandardError) {
    std::printf("  log file - (standard error)\n");
  } else {
    std::printf("  log file %s\n", s.LogPath.c_str());
  }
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
      LogCause(lmtError, lmdAll, "frmMain", "unable to detect external ip", result.Cause);
      std::printf("  external address unknown: unable to detect external ip (local addresses %s)\n",
                  local.c_str());
      break;
    case TAddressLookupResult::alDisabled:
      std::printf("  local addresses %s\n", local.c_str());
      break;
  }
  std::fflush(stdout);
}

// HALVANE_TEST_HOLD_LISTENERS names a file: while it exists, every voice
// listener is held at the top of its turn, as a wedged one would be (for the
// tests of readiness and of the watchdog). Unset, nothing is looked at.
std::function<void()> ListenerHoldHook() {
  const char* path = std::getenv("HALVANE_TEST_HOLD_LISTENERS");
  if (path == nullptr || *path == '\0') return {};
  return [file = std::string(path)] {
    std::error_code ec;
    TVoiceServer::HoldListenersForTest(std::filesystem::exists(file, ec));
  };
}

}  // namespace

std::string VersionLabel() {
  const TServerSettings defaults;
  return "v" + std::to_string(kVersionMajor) + "." + std::to_string(kVersionMinor) + ".r" +
         std::to_string(kVersionRelease) + ".b" + std::to_string(kVersionBuild) + " " +
         defaults.Platform.str();
}
std::string VersionText() {
  const TServerSettings defaults;
  return std::string(kVersionText) + " " + defaults.Platform.str();
}

int RunHeadlessHost(const std::vector<std::string>& args) {
  // Every thread inherits this mask, so the signals reach only the sigwait()
  // below: SIGINT and SIGTERM end the process in order, SIGUSR1 looks up the
  // external address again (the desktop's "Update IP's"), SIGHUP reopens the
  // log file after a log rotation.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGUSR1);
  sigaddset(&signals, SIGHUP);
  const std::function<void()> hold_hook = ListenerHoldHook();
  if (hold_hook) hold_hook();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  const auto started = SystemClock().WallTime();
  TServiceFactories factories;
  factories.TCPQuery = [](const TServiceContext& context) {
    return std::make_unique<TTCPQuery>(context);
  };
  factories.WebInterface = WebInterfaceFactory();
  factories.WebPost = WebPostFactory(WebPostSpeedup(std::getenv("HALVANE_WEBPOST_SPEEDUP")));
  factories.Metrics = MetricsFactory(started);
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
  // Tells a service manager (NOTIFY_SOCKET) when every server answers, how
  // many players are online, and, with a watchdog, that the listeners turn.
  TServiceMonitor monitor(*ServerList(), hold_hook);
  // A stop asked for while a listener has not yet come round ends the wait.
  monitor.Ready([] {
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    return sigismember(&pending, SIGINT) == 1 || sigismember(&pending, SIGTERM) == 1;
  });
  for (;;) {
    int received = 0;
    if (sigwait(&signals, &received) != 0) continue;
    if (received == SIGHUP) {
      monitor.Reloading();
      ReopenLogObject();
      Log(lmtAll, lmdInfo, "frmMain", "log file reopened (SIGHUP)");
      monitor.Reloaded();
      continue;
    }
    if (received != SIGUSR1) break;
    if (!lookup->Refresh()) {
      Log(lmtAll, lmdInfo, "frmMain", "external address lookup still running, none started");
    }
  }
  monitor.Stopping();
  lookup.reset();  // aborts a lookup in progress
  // A last save that did not reach the database file is a failed stop.
  return Stop_Halvane_Server() ? 0 : 2;
}

}  // namespace halvane
