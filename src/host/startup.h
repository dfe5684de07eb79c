#pragma once
// Start-up and shutdown of the whole process: command line, server.ini,
// logging, the database, every configured virtual server (and on the very
// first start a default server with an administrator account).
//
// Both run on the main thread while no other thread of the host runs. The
// objects they create are reachable through the accessors below between a
// successful start and the end of the shutdown; other threads only read them.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/process_settings.h"
#include "host/server_object.h"
#include "persistence/database_file.h"

namespace halvane {

// The length of the first administrator's password, made at the first start.
inline constexpr size_t kAdministratorPasswordLength = 16;

class TFreeBase;
class TServerList;

// The process-wide objects that start-up creates.
const TProcessSettings& ProcessSettings();
TFreeBase* Database();      // null outside start-up..shutdown
TServerList* ServerList();  // null outside start-up..shutdown
THostContext& HostContext();

// What a process-wide administration service is given: the objects that
// start-up created before it. They outlive the service.
struct TServiceContext {
  const TProcessSettings& Settings;
  TServerList& Servers;
  TFreeBase& Database;
  THostContext& Host;
};

// A process-wide administration service (the web administration, the TCP
// query port, the announcer). Start-up creates it after the virtual servers;
// shutdown releases it, and its destructor returns only when every thread it
// started has ended.
class TProcessService {
 public:
  virtual ~TProcessService() = default;
  // One line for the operator: where it serves, or why it does not.
  virtual std::string Describe() const = 0;
};

// Creates a service, or answers null when it cannot start (it has logged
// why). The host lies below the services and cannot name them, so the front
// end that links them sets the factories before start-up; an empty factory
// leaves that service out.
using TServiceFactory = std::function<std::unique_ptr<TProcessService>(const TServiceContext&)>;
struct TServiceFactories {
  TServiceFactory WebInterface;  // when "HTTPServer Enabled"
  TServiceFactory TCPQuery;      // when "TCPQueryPort" > 0
  TServiceFactory WebPost;       // when "PostURL" is not empty
  TServiceFactory Metrics;       // when "MetricsPort" > 0
};
void SetServiceFactories(TServiceFactories factories);

// The services start-up created; null when absent.
const TProcessService* WebInterface();
const TProcessService* TCPQuery();
const TProcessService* WebPost();
const TProcessService* Metrics();

// Replaces ::write for the database's saves from the next start on (tests
// simulate a full disk with it); empty restores ::write.
void SetDatabaseWriteFunction(TFBWriteFunction write);

// How long the last save at a stop keeps trying while the disk refuses it.
inline constexpr std::chrono::seconds kFinalSaveWait{10};

// Answers whether the server is up. A failure has been logged; whatever was
// created before it stays in place.
bool Start_Halvane_Server(const std::vector<std::string>& args);
// Stops and releases everything Start_Halvane_Server created, waiting (at
// most five seconds) for the threads it started, then releases the log.
// The last save of the database keeps trying for `final_save_wait`; when it
// still fails the newest state is written elsewhere, an error line (in the
// log and on stderr) names the file, how many account and channel changes it
// lacks and where the copy is, and the answer is false.
bool Stop_Halvane_Server(std::chrono::milliseconds final_save_wait = kFinalSaveWait);

}  // namespace halvane
