#pragma once
// Direct access to a server record's channel list and player table, shared
// by the scene over UDP and the scene without sockets. The caller makes sure
// no event is being handled meanwhile, or takes what the locks give it.

#include <cstdint>
#include <functional>
#include <string>

#include "channels/channels.h"
#include "voice/event_context.h"
#include "voice/server_record.h"

namespace halvane::testing {

// Runs `f` on the channel list and the player table under their locks,
// player list first as the listener takes them.
void InspectRecord(TServerRecord& record, const std::function<void(TChannels&, TPlayerTable&)>& f);
// Adds a channel directly; answers its id (a failure is a test failure).
int32_t AddChannelTo(TServerRecord& record, const std::string& name, int32_t parent, uint16_t flags,
                     const std::string& password, uint16_t max_users, uint16_t codec);
// A copy of the record of player `id` (an empty record when it is gone).
TClientObject PlayerRecord(TServerRecord& record, uint32_t id);

}  // namespace halvane::testing
