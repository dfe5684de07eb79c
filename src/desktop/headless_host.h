#pragma once
// The headless stand-in for the desktop front end: runs start-up, tells the
// operator in a few lines what is serving where, serves until SIGINT or
// SIGTERM (the "Exit" menu entry and the end of the session of a desktop),
// then runs the orderly shutdown.

#include <string>
#include <vector>

namespace halvane {

// "v2.0.r17.b17 Win32": the version label of the server.
std::string VersionLabel();
// "2.0.17.17 Win32".
std::string VersionText();

// Answers the process exit status: 1 when start-up fails, 2 when the last
// save of the database failed at the stop, 0 after an orderly shutdown.
int RunHeadlessHost(const std::vector<std::string>& args);

}  // namespace halvane
