#pragma once
// TEventContext: what the handlers of one listener event work on.
//
// Valid only on the listener thread while it holds the player-list lock and
// the channel lock (or on a thread that holds both the same way). Handlers
// find players and channels through it, send through the server's packet
// buffer, and ask for the sender's connection to be ended with DropRequest.

#include <cstdint>
#include <memory>
#include <vector>

#include "voice/server_record.h"

namespace halvane {

class TChannels;
class TCustomPacketBuffer;

using TPlayerTable = std::vector<std::unique_ptr<TClientObject>>;

struct TEventContext {
  // The caller holds server.Clients->Lock and the channel lock.
  explicit TEventContext(TServerRecord& server);

  TServerRecord& Server;
  const std::shared_ptr<const TServerSettings> SettingsSnapshot;
  const TServerSettings& Settings;
  TPlayerTable& Players;
  TChannels& Channels;
  TCustomPacketBuffer& Buffer;

  uint32_t SenderId = 0;
  TClientObject* Current = nullptr;  // the player whose PlayerId is SenderId
  bool DropRequest = false;
  // The COMMAND being handled, for the error replies that echo it.
  int16_t RequestCode = 0;
  uint32_t RequestSequence = 0;
};

}  // namespace halvane
