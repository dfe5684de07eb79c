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

namespace halvane {

namespace {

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
  if (s.HTTPServerEnabled) {
    std::printf("  web administration http://localhost:%lld (not served by this build)\n",
                static_cast<long long>(s.HTTPServerPort));
  }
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
