#pragma once
// TQueryConnectionData: the state of one query connection, created when the
// greeting has been written and freed when the connection ends. It belongs to
// its connection's thread and needs no lock.
//
// Servers are held by ConfigName, never by pointer: a server that another
// connection stops is destroyed, so every command looks its server up again
// under the server list's lock (see TServerList::VisitServer). A name that is
// no longer listed is a server that is gone.

#include <optional>
#include <string>
#include <vector>

namespace halvane {

struct TQueryConnectionData {
  // The server the connection acts on; none at connect.
  std::optional<std::string> SelectedServer;
  // The servers listed when the connection was accepted (or at its last
  // addserver), in list order. Servers added later by others stay unseen.
  std::vector<std::string> Servers;
  bool LoggedIn = false;
  // The peer's IPv4 address, dotted; what its logins are throttled by.
  std::string PeerAddress;
};

}  // namespace halvane
