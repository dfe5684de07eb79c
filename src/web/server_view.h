#pragma once
// What the pages show of a virtual server, taken under the server list's
// lock in one go. A page never keeps a server object: between two requests
// (or while a page is being filled) the server may be stopped or restarted,
// so a request looks it up by name and copies what it needs.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "voice/server_settings.h"

namespace halvane {

class TServerList;
class TServerObject;

struct TServerView {
  std::string ConfigName;
  std::shared_ptr<const TServerSettings> Settings;  // never null
  size_t UsersOnline = 0;
  size_t Channels = 0;
};

// The running server of that name; none when the name is empty or no
// listed server has it.
std::optional<TServerView> ViewServer(TServerList& servers, const std::string& config_name);
// Every listed server in list order.
std::vector<TServerView> ViewServers(TServerList& servers);

}  // namespace halvane
