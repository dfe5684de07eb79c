#pragma once
// TEventContext: what the handlers of one listener event work on.
//
// The listener makes one per event and then takes the player-list lock and
// the channel lock through it (ctx.Clients.Lock, then ctx.Channels); every
// handler REQUIRES both, so the compiler checks that no handler runs without
// them. Handlers find players and channels through it, send through the
// server's packet buffer, and ask for the sender's connection to be ended
// with DropRequest.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/thread_annotations.h"
#include "voice/server_record.h"

namespace halvane {

class TChannels;
class TCustomPacketBuffer;

using TPlayerTable = std::vector<std::unique_ptr<TClientObject>>;

struct TEventContext {
  // Takes no lock: the caller locks Clients.Lock and Channels of the context.
  explicit TEventContext(TServerRecord& server);

  TServerRecord& Server;
  const std::shared_ptr<const TServerSettings> SettingsSnapshot;
  const TServerSettings& Settings;
  TClientList& Clients;
  TChannels& Channels;
  TPlayerTable& Players GUARDED_BY(Clients.Lock);
  TCustomPacketBuffer& Buffer;

  uint32_t SenderId = 0;
  // The player whose PlayerId is SenderId; it lives in the player table.
  TClientObject* Current PT_GUARDED_BY(Clients.Lock) = nullptr;
  bool DropRequest = false;
  // Whether relayed voice wakes the sender thread; the listener's own loop
  // sends it itself after the event instead.
  bool WakeSenderForVoice = true;
  // The COMMAND being handled, for the error replies that echo it.
  int16_t RequestCode = 0;
  uint32_t RequestSequence = 0;
  // Lines for the log ("UDP VOICE"), written by whoever made the context
  // once it has released the locks: the log writes to disk.
  std::vector<std::string> LogLines;
};

// Writes and clears a context's LogLines; called with neither lock held.
void WriteLogLines(std::vector<std::string>& lines);

}  // namespace halvane
