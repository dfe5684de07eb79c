#pragma once
// TProxySettings: how outgoing HTTP requests reach the network. The process
// never reads them from its configuration, so they stay at these values and
// requests go direct; they are carried so that a front end can set them.

#include <string>

namespace halvane {

struct TProxySettings {
  bool BasicAuthentication = false;  // send User and Password to the proxy
  int Port = 8080;
  std::string Host;  // empty: no proxy, a direct connection
  std::string User;
  std::string Password;
};

}  // namespace halvane
