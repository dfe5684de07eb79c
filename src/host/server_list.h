#pragma once
// TServerList: the running virtual servers of the process.
//
// Every operation holds the list's re-entrant lock for its whole run, so a
// restart (stop, then start of the same object, which registers itself
// again) is one step for every other user of the list. The list owns the
// server objects handed to it; one whose threads outlived its stop is left
// allocated (never destroyed) so that they keep a valid record until the
// process exits.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace halvane {

class TIniFile;
class TServerObject;

class TServerList {
 public:
  TServerList() = default;
  ~TServerList();  // stops and releases every server

  // Takes ownership of `server` and starts it (see TServerObject::Start).
  // Answers the running server, or null when its start failed (it is then
  // released).
  TServerObject* StartNewServer(std::unique_ptr<TServerObject> server,
                                const std::string& config_name, int port, TIniFile* ini);

  // false when a server of the same ConfigName is listed.
  bool RegisterServer(TServerObject* server);
  void UnregisterServer(TServerObject* server);
  TServerObject* FindServer(const std::string& config_name);
  // Calls `visit` with the listed server of that ConfigName while holding the
  // list's lock, so that no stop or restart can release the server while it
  // is in use; false when none is listed. `visit` must not call back into the
  // list. Callers that keep a server between requests keep its name and come
  // back through here, never a pointer.
  bool VisitServer(const std::string& config_name,
                   const std::function<void(TServerObject&)>& visit);
  std::vector<std::pair<std::string, TServerObject*>> GetServerList();
  // Calls `visit` for each listed server in list order, holding the list's
  // lock throughout, until it answers false. A server reached this way stays
  // valid (not stopped, restarted or released) until `visit` returns;
  // `visit` itself must not start, stop or restart servers.
  void ForEachServer(const std::function<bool(TServerObject&)>& visit);
  // Empty name: every server, else the last match only. Restart re-reads each
  // server's section; a server that then fails to start leaves the list.
  void RestartServer(const std::string& config_name);
  // Stopping every server tells all their players first and lets the notices
  // drain together; every thread must end by `deadline` (default: the
  // server's stop wait from now). false when a server's threads did not.
  bool StopServer(const std::string& config_name);
  bool StopServer(const std::string& config_name, std::chrono::steady_clock::time_point deadline);
  size_t Count();

 private:
  // Releases the owned servers that are not registered (their start failed,
  // or they were stopped); abandoned ones are let go without destruction.
  void ReleaseUnregistered();

  std::recursive_mutex lock_;
  std::vector<TServerObject*> servers_;                // registered, guarded by lock_
  std::vector<std::unique_ptr<TServerObject>> owned_;  // guarded by lock_
};

}  // namespace halvane
