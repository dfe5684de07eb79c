#pragma once
// The server's records as the entries its messages carry.

#include "channels/channel.h"
#include "players/client_object.h"
#include "protocol/wire_entries.h"

namespace halvane {

TPlayerInfo PlayerEntry(const TClientObject& player);
TChannelInfo ChannelEntry(const TChannel& channel);

}  // namespace halvane
