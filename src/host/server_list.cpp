/*
 * Keeps the process's virtual servers in three containers under one lock: servers_ lists the
 * running ones, owned_ holds every object handed in, and stopped_ names those meant to run that do
 * not. Start, restart and stop pick servers through ChooseLocked, change the listing through
 * RegisterLocked and UnregisterLocked, and each ends with ReleaseUnlistedLocked, which destroys
 * owned objects no longer listed. An abandoned object is let go from owned_ without deletion
 * instead, because its threads still read it.
 */
#include "host/server_list.h"

#include <algorithm>

#include "host/server_object.h"
#include "logging/log.h"

namespace halvane {

TServerList::~TServerList() {
  // An empty name stops every listed server; clearing the list afterwards makes every owned object
  // unlisted, so the release drops all of them.
  StopServer("");
  TMutexLock guard(lock_);
  servers_.clear();
  ReleaseUnlistedLocked();
}

TServerObject* TServerList::StartNewServer(std::unique_ptr<TServerObject> server,
                                           const std::string& config_name, int port,
                                           TIniFile* ini) {
  TMutexLock guard(lock_);
  TServerObject* started = server.get();
  // Ownership is taken before the duplicate check, so a refused or failed server is destroyed by
  // the release at the end.
  owned_.push_back(std::move(server));
  if (FindLocked(config_name) != nullptr) {
    Log(lmtError, lmdAll, "SERVER", "unable to register server");
  } else {
    started->Start(config_name, port, ini);
    if (started->Running() && RegisterLocked(started)) {
      stopped_.erase(config_name);
      return started;
    }
  }
  ReleaseUnlistedLocked();
  return nullptr;
}

void TServerList::ReleaseUnlistedLocked() {
  // Walking from the back keeps erase from shifting entries not yet visited; "i-- > 0" stops after
  // index 0 without the unsigned counter wrapping.
  for (size_t i = owned_.size(); i-- > 0;) {
    TServerObject* server = owned_[i].get();
    if (std::find(servers_.begin(), servers_.end(), server) != servers_.end()) continue;
    // release empties the unique_ptr, so the erase below removes the slot without deleting the
    // object.
    if (server->Abandoned()) (void)owned_[i].release();  // its threads still use it
    owned_.erase(owned_.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

TServerObject* TServerList::FindLocked(const std::string& config_name) {
  for (TServerObject* server : servers_) {
    if (server->ConfigName() == config_name) return server;
  }
  return nullptr;
}

bool TServerList::RegisterLocked(TServerObject* server) {
  if (FindLocked(server->ConfigName()) != nullptr) return false;
  servers_.push_back(server);
  return true;
}

void TServerList::UnregisterLocked(TServerObject* server) {
  std::erase(servers_, server);
}

std::vector<TServerObject*> TServerList::ChooseLocked(const std::string& config_name) {
  std::vector<TServerObject*> chosen;
  // Walking from the end makes the first match the last listed, so a named choice yields one
  // server, the last of that name.
  for (auto it = servers_.rbegin(); it != servers_.rend(); ++it) {
    if (!config_name.empty() && (*it)->ConfigName() != config_name) continue;
    chosen.push_back(*it);
    if (!config_name.empty()) break;
  }
  return chosen;
}

TServerObject* TServerList::FindServer(const std::string& config_name) {
  TMutexLock guard(lock_);
  return FindLocked(config_name);
}

bool TServerList::VisitServer(const std::string& config_name,
                              const std::function<void(TServerObject&)>& visit) {
  TMutexLock guard(lock_);
  TServerObject* server = FindLocked(config_name);
  if (server == nullptr) return false;
  visit(*server);
  return true;
}

std::vector<std::pair<std::string, TServerObject*>> TServerList::GetServerList() {
  TMutexLock guard(lock_);
  std::vector<std::pair<std::string, TServerObject*>> list;
  for (TServerObject* server : servers_) list.emplace_back(server->ConfigName(), server);
  return list;
}

void TServerList::ForEachServer(const std::function<bool(TServerObject&)>& visit) {
  TMutexLock guard(lock_);
  for (TServerObject* server : servers_) {
    if (!visit(*server)) break;
  }
}

void TServerList::RestartServer(const std::string& config_name) {
  TMutexLock guard(lock_);
  // Chosen before any restart: a restarted server is listed again at the end.
  for (TServerObject* server : ChooseLocked(config_name)) {
    const std::string name = server->ConfigName();
    const bool stopped = server->Stop();
    UnregisterLocked(server);
    if (!stopped) {  // abandoned: its threads still run
      stopped_.insert(name);
      continue;
    }
    // Port -1 and a null file make Start re-read the port and every setting from the section in
    // server.ini.
    server->Start(name, -1, nullptr);
    if (server->Running() && RegisterLocked(server)) {
      stopped_.erase(name);
    } else {
      stopped_.insert(name);
    }
  }
  ReleaseUnlistedLocked();
}

bool TServerList::StopServer(const std::string& config_name) {
  return StopServer(config_name, std::chrono::steady_clock::now() + TServerObject::kStopWait);
}

bool TServerList::StopServer(const std::string& config_name,
                             std::chrono::steady_clock::time_point deadline) {
  TMutexLock guard(lock_);
  const std::vector<TServerObject*> chosen = ChooseLocked(config_name);
  for (TServerObject* server : chosen) server->BeginStop();
  for (TServerObject* server : chosen) server->EndThreads(deadline);
  bool ended = true;
  for (TServerObject* server : chosen) {
    // FinishStop comes first in the expression so that it runs for every server even after an
    // earlier one failed.
    ended = server->FinishStop(deadline) && ended;
    stopped_.insert(server->ConfigName());
    UnregisterLocked(server);
  }
  ReleaseUnlistedLocked();
  return ended;
}

size_t TServerList::Count() {
  TMutexLock guard(lock_);
  return servers_.size();
}

size_t TServerList::StoppedCount() {
  TMutexLock guard(lock_);
  return stopped_.size();
}

void TServerList::NoteNotRunning(const std::string& config_name) {
  TMutexLock guard(lock_);
  // A listed, running name is never counted as stopped.
  if (FindLocked(config_name) == nullptr) stopped_.insert(config_name);
}

}  // namespace halvane
