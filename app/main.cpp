// halvane-server: the voice-chat server process.
#include <cstdio>
#include <string>
#include <vector>

#include "desktop/headless_host.h"

namespace {

// Writes the usage text to standard output. main calls it for --help or -h and then exits with 0
// without starting the host.
void PrintHelp() {
  std::printf(
      "Usage: halvane-server [options]\n"
      "Runs the voice servers configured in server.ini until SIGINT or SIGTERM.\n"
      "SIGHUP reopens the log file (after a rotation), SIGUSR1 looks up the\n"
      "external address again. Under systemd (NOTIFY_SOCKET) it reports when it\n"
      "is ready, its status and, with a watchdog, that its listeners turn.\n"
      "Files are kept in the working directory unless an option names them.\n\n"
      "  -INI=<path>   configuration file (default ./server.ini)\n"
      "  -DB=<path>    database file (default ./server.db)\n"
      "  -LOG=<path>   log file (default ./server.log); - for standard error\n"
      "                with <3>/<4>/<6>/<7> priorities, for the journal\n"
      "  -PID=<text>   free text kept for process managers\n"
      "  --version     print the version and exit\n"
      "  --help        print this text and exit\n");
}

}  // namespace

// Every argument is scanned for --help, -h or --version before anything else, so one of them
// anywhere on the line stops the host from starting, and the first one met decides which text is
// printed. Otherwise all arguments except the program name go unchanged to RunHeadlessHost, and
// its return value becomes the exit status.
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  for (const std::string& arg : args) {
    if (arg == "--help" || arg == "-h") {
      PrintHelp();
      return 0;
    }
    if (arg == "--version") {
      std::printf("Halvane Server %s\n", halvane::VersionText().c_str());
      return 0;
    }
  }
  return halvane::RunHeadlessHost(args);
}
