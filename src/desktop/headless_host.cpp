#include "desktop/headless_host.h"

#include <pthread.h>
#include <csignal>
#include <cstdio>

#include "desktop/local_addresses.h"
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

void PrintBanner() {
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
  std::printf("  log file %s\n", s.LogPath.c_str());
  std::fflush(stdout);
}

void LogLocalAddresses() {
  std::string text;
  for (const std::string& address : LocalAddresses()) text += (text.empty() ? "" : ", ") + address;
  Log(lmtAll, lmdInfo, "frmMain", "local addresses: " + (text.empty() ? "none" : text));
}

}  // namespace

std::string VersionLabel() {
  return "v2.0.r17.b17 Win32";
}
std::string VersionText() {
  return "2.0.17.17 Win32";
}

int RunHeadlessHost(const std::vector<std::string>& args) {
  // Every thread inherits this mask, so the two signals reach only the
  // sigwait() below and end the process in order.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  TServiceFactories factories;
  factories.TCPQuery = [](const TServiceContext& context) {
    return std::make_unique<TTCPQuery>(context);
  };
  factories.WebInterface = WebInterfaceFactory();
  SetServiceFactories(std::move(factories));

  if (!Start_Halvane_Server(args)) {
    if (LogObjectExists()) {
      Log(lmtError, lmdAll, "GENERAL", "critical error, shutdown initiated");
    }
    std::fprintf(stderr, "halvane-server: start-up failed, see the log file\n");
    return 1;
  }
  LogLocalAddresses();
  PrintBanner();

  int received = 0;
  sigwait(&stop_signals, &received);
  Stop_Halvane_Server();
  return 0;
}

}  // namespace halvane
