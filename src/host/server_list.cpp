#include "host/server_list.h"

#include <algorithm>

#include "host/server_object.h"

namespace halvane {

TServerList::~TServerList() {
  StopServer("");
  std::lock_guard guard(lock_);
  owned_.clear();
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
  std::erase_if(owned_, [&](const std::unique_ptr<TServerObject>& server) {
    return std::find(servers_.begin(), servers_.end(), server.get()) == servers_.end();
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

std::vector<std::pair<std::string, TServerObject*>> TServerList::GetServerList() {
  std::lock_guard guard(lock_);
  std::vector<std::pair<std::string, TServerObject*>> list;
  for (TServerObject* server : servers_) list.emplace_back(server->ConfigName(), server);
  return list;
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
    server->Stop();
    UnregisterServer(server);
    server->Start(name, -1, nullptr);
    if (!config_name.empty()) break;
  }
  ReleaseUnregistered();
}

void TServerList::StopServer(const std::string& config_name) {
  std::lock_guard guard(lock_);
  std::vector<TServerObject*> snapshot = servers_;
  for (auto it = snapshot.rbegin(); it != snapshot.rend(); ++it) {
    TServerObject* server = *it;
    if (!config_name.empty() && server->ConfigName() != config_name) continue;
    server->Stop();
    UnregisterServer(server);
    if (!config_name.empty()) break;
  }
  ReleaseUnregistered();
}

size_t TServerList::Count() {
  std::lock_guard guard(lock_);
  return servers_.size();
}

}  // namespace halvane
