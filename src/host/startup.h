#pragma once
// Start-up and shutdown of the whole process: command line, server.ini,
// logging, the database, every configured virtual server (and on the very
// first start a default server with an administrator account).
//
// Both run on the main thread while no other thread of the host runs. The
// objects they create are reachable through the accessors below between a
// successful start and the end of the shutdown; other threads only read them.

#include <string>
#include <vector>

#include "host/process_settings.h"
#include "host/server_object.h"

namespace halvane {

class TFreeBase;
class TServerList;

// The process-wide objects that start-up creates.
const TProcessSettings& ProcessSettings();
TFreeBase* Database();      // null outside start-up..shutdown
TServerList* ServerList();  // null outside start-up..shutdown
THostContext& HostContext();

// Answers whether the server is up. A failure has been logged; whatever was
// created before it stays in place.
bool Start_Halvane_Server(const std::vector<std::string>& args);
// Stops and releases everything Start_Halvane_Server created, waiting (at
// most five seconds) for the threads it started, then releases the log.
void Stop_Halvane_Server();

}  // namespace halvane
