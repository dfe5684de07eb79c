/*
 * Copies what the pages show of each virtual server while the server list holds its lock, so that
 * no page keeps a server object. ViewServer looks up one server by configuration name, and
 * ViewServers visits all of them in list order; both go through Take.
 */
#include "web/server_view.h"

#include "host/server_list.h"
#include "host/server_object.h"

namespace halvane {

namespace {

// Called under the server list's lock.
TServerView Take(TServerObject& server) {
  const TServerSnapshot snapshot = server.Voice().Snapshot(TSnapshotDetail::sdCounts);
  return TServerView{server.ConfigName(), snapshot.Settings, snapshot.Players, snapshot.Channels};
}

}  // namespace

std::optional<TServerView> ViewServer(TServerList& servers, const std::string& config_name) {
  std::optional<TServerView> view;
  // An empty name gets no view, and the list is not searched.
  if (config_name.empty()) return view;
  servers.VisitServer(config_name, [&](TServerObject& server) { view = Take(server); });
  return view;
}

std::vector<TServerView> ViewServers(TServerList& servers) {
  std::vector<TServerView> views;
  servers.ForEachServer([&](TServerObject& server) {
    views.push_back(Take(server));
    return true;
  });
  return views;
}

}  // namespace halvane
