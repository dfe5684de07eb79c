#pragma once
// TServerList: the running virtual servers of the process.
//
// Every operation holds the list's lock for its whole run, so a restart
// (stop, then start of the same object, listed again at the end) is one step
// for every other user of the list. The lock is not re-entrant and the list
// is the only one that takes it: a server object knows nothing of the list,
// and the list registers a server only after its Start has succeeded (the
// ...Locked helpers do the list's own bookkeeping under the lock it already
// holds). It is the first lock of the process's order: a server's player
// list, channel list, the database and the packet buffers come after it.
//
// The list owns the server objects handed to it; one whose threads outlived
// its stop is left allocated (never destroyed) so that they keep a valid
// record until the process exits. Any thread may call every operation.

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/mutex.h"
#include "common/thread_annotations.h"

namespace halvane {

class TIniFile;
class TServerObject;

class TServerList {
 public:
  TServerList() = default;
  ~TServerList();  // stops and releases every server

  TServerList(const TServerList&) = delete;
  TServerList& operator=(const TServerList&) = delete;

  // Takes ownership of `server`, starts it (see TServerObject::Start) and
  // lists it once it runs. A ConfigName that is listed already is refused
  // with "unable to register server" before anything starts. Answers the
  // running server, or null when it did not start (it is then released).
  TServerObject* StartNewServer(std::unique_ptr<TServerObject> server,
                                const std::string& config_name, int port, TIniFile* ini)
      EXCLUDES(lock_);

  TServerObject* FindServer(const std::string& config_name) EXCLUDES(lock_);
  // Calls `visit` with the listed server of that ConfigName while holding the
  // list's lock, so that no stop or restart can release the server while it
  // is in use; false when none is listed. `visit` must not call back into the
  // list: the lock is not re-entrant, and a call back would wait for itself.
  // Callers that keep a server between requests keep its name and come back
  // through here, never a pointer.
  bool VisitServer(const std::string& config_name, const std::function<void(TServerObject&)>& visit)
      EXCLUDES(lock_);
  std::vector<std::pair<std::string, TServerObject*>> GetServerList() EXCLUDES(lock_);
  // Calls `visit` for each listed server in list order, holding the list's
  // lock throughout, until it answers false. A server reached this way stays
  // valid (not stopped, restarted or released) until `visit` returns;
  // `visit` itself must not start, stop or restart servers, nor call back
  // into the list in any other way.
  void ForEachServer(const std::function<bool(TServerObject&)>& visit) EXCLUDES(lock_);
  // Empty name: every server, else the last match only. Restart re-reads each
  // server's section; a server that then fails to start leaves the list.
  void RestartServer(const std::string& config_name) EXCLUDES(lock_);
  // Stopping every server tells all their players first and lets the notices
  // drain together; every thread must end by `deadline` (default: the
  // server's stop wait from now). false when a server's threads did not.
  bool StopServer(const std::string& config_name) EXCLUDES(lock_);
  bool StopServer(const std::string& config_name, std::chrono::steady_clock::time_point deadline)
      EXCLUDES(lock_);
  size_t Count() EXCLUDES(lock_);
  // Servers that were meant to run and do not: stopped, failed a restart, or
  // (as start-up notes them) failed to start. A server that starts again
  // leaves this count.
  size_t StoppedCount() EXCLUDES(lock_);
  void NoteNotRunning(const std::string& config_name) EXCLUDES(lock_);

 private:
  TServerObject* FindLocked(const std::string& config_name) REQUIRES(lock_);
  // false when a server of the same ConfigName is listed.
  bool RegisterLocked(TServerObject* server) REQUIRES(lock_);
  void UnregisterLocked(TServerObject* server) REQUIRES(lock_);
  // The listed servers that `config_name` chooses, last first: all for an
  // empty name, else the last match only.
  std::vector<TServerObject*> ChooseLocked(const std::string& config_name) REQUIRES(lock_);
  // Releases the owned servers that are not listed (their start failed, or
  // they were stopped); abandoned ones are let go without destruction.
  void ReleaseUnlistedLocked() REQUIRES(lock_);

  TMutex lock_;
  std::vector<TServerObject*> servers_ GUARDED_BY(lock_);  // listed, in list order
  std::vector<std::unique_ptr<TServerObject>> owned_ GUARDED_BY(lock_);
  std::set<std::string> stopped_ GUARDED_BY(lock_);  // ConfigNames
};

}  // namespace halvane
