/*
 * SIGINT and SIGTERM go to a handler that only sets a volatile sig_atomic_t flag, and
 * StopRequested reads that flag.
 */
#include "stop_signal.h"

#include <csignal>

namespace halvane {

namespace {
volatile std::sig_atomic_t stop_requested = 0;

extern "C" void OnStopSignal(int) {
  stop_requested = 1;
}
}  // namespace

void InstallStopSignals() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

bool StopRequested() {
  return stop_requested != 0;
}

}  // namespace halvane
