#include "host/server_list.h"

#include <algorithm>

#include "host/server_object.h"

namespace halvane {

TServerList::~TServerList() {
  StopServer("");
  std::lock_guard guard(lock_);
  servers_.clear();
  ReleaseUnregistered();
}

TServerObject* TServerList::StartNewServer(std::unique_ptr<TServerObject> server,
                                           const std::string& config_name, int port,
                                           TIniFile* ini) {
  std::lock_guard guard(lock_);
  TServerObject* started = server.get();
  owned_.push_back(std::move(server));
  started->Start(config_name, port, ini);
  if (std::find(servers_.begin(), servers_.end(), started) != servers_.end()) return started;
  ReleaseUnregistered();
  return nullptr;
}

void TServerList::ReleaseUnregistered() {
  std::lock_guard guard(lock_);
  std::erase_if(owned_, [&](std::unique_ptr<TServerObject>& server) {
    if (std::find(servers_.begin(), servers_.end(), server.get()) != servers_.end()) return false;
    if (server->Abandoned()) (void)server.release();  // its threads still use it
    return true;
  });
}

bool TServerList::RegisterServer(TServerObject* server) {
  std::lock_guard guard(lock_);
  for (TServerObject* listed : servers_) {
    if (listed->ConfigName() == server->ConfigName()) return false;
  }
  servers_.push_back(server);
  return true;
}

void TServerList::UnregisterServer(TServerObject* server) {
  std::lock_guard guard(lock_);
  std::erase(servers_, server);
}

TServerObject* TServerList::FindServer(const std::string& config_name) {
  std::lock_guard guard(lock_);
  for (TServerObject* server : servers_) {
    if (server->ConfigName() == config_name) return server;
  }
  return nullptr;
}

bool TServerList::VisitServer(const std::string& config_name,
                              const std::function<void(TServerObject&)>& visit) {
  std::lock_guard guard(lock_);
  for (TServerObject* server : servers_) {
    if (server->ConfigName() == config_name) {
      visit(*server);
      return true;
    }
  }
  return false;
}

std::vector<std::pair<std::string, TServerObject*>> TServerList::GetServerList() {
  std::lock_guard guard(lock_);
  std::vector<std::pair<std::string, TServerObject*>> list;
  for (TServerObject* server : servers_) list.emplace_back(server->ConfigName(), server);
  return list;
}

void TServerList::ForEachServer(const std::function<bool(TServerObject&)>& visit) {
  std::lock_guard guard(lock_);
  for (TServerObject* server : servers_) {
    if (!visit(*server)) break;
  }
}

void TServerList::RestartServer(const std::string& config_name) {
  std::lock_guard guard(lock_);
  // Walk a copy from the end: each restarted server registers itself again
  // at the end of the list.
  std::vector<TServerObject*> snapshot = servers_;
  for (auto it = snapshot.rbegin(); it != snapshot.rend(); ++it) {
    TServerObject* server = *it;
    if (!config_name.empty() && server->ConfigName() != config_name) continue;
    const std::string name = server->ConfigName();
    const bool stopped = server->Stop();
    UnregisterServer(server);
    if (stopped) server->Start(name, -1, nullptr);
    if (!config_name.empty()) break;
  }
  ReleaseUnregistered();
}

bool TServerList::StopServer(const std::string& config_name) {
  return StopServer(config_name, std::chrono::steady_clock::now() + TServerObject::kStopWait);
}

bool TServerList::StopServer(const std::string& config_name,
                             std::chrono::steady_clock::time_point deadline) {
  std::lock_guard guard(lock_);
  std::vector<TServerObject*> chosen;
  for (auto it = servers_.rbegin(); it != servers_.rend(); ++it) {
    if (!config_name.empty() && (*it)->ConfigName() != config_name) continue;
    chosen.push_back(*it);
    if (!config_name.empty()) break;
  }
  for (TServerObject* server : chosen) server->BeginStop();
  bool ended = true;
  for (TServerObject* server : chosen) {
    ended = server->FinishStop(deadline) && ended;
    UnregisterServer(server);
  }
  ReleaseUnregistered();
  return ended;
}

size_t TServerList::Count() {
  std::lock_guard guard(lock_);
  return servers_.size();
}

}  // namespace halvane
