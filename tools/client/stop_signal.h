#pragma once
// SIGINT and SIGTERM as a polite request to stop: the long-running commands
// (listen, record, play) poll StopRequested between waits, log out and exit.

namespace halvane {

void InstallStopSignals();
bool StopRequested();

}  // namespace halvane
