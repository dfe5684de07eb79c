#include "web/server_view.h"

#include "channels/channels.h"
#include "host/server_list.h"
#include "host/server_object.h"

namespace halvane {

namespace {

// Called under the server list's lock; takes the player list's lock and then
// the channel list's, one after the other.
TServerView Take(TServerObject& server) {
  TServerView view;
  view.ConfigName = server.ConfigName();
  view.Settings = server.Record().Settings();
  view.UsersOnline = server.ClientCount();
  if (TChannels* channels = server.Record().Channels.get()) {
    channels->LockChannels();
    view.Channels = channels->List().size();
    channels->UnlockChannels();
  }
  return view;
}

}  // namespace

std::optional<TServerView> ViewServer(TServerList& servers, const std::string& config_name) {
  std::optional<TServerView> view;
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
