/*
 * Builds the per-event context from the server record and writes out the log lines it collected.
 */
#include "voice/event_context.h"

#include "channels/channels.h"
#include "logging/log.h"
#include "transport/packet_buffers.h"

namespace halvane {

// Settings refers into SettingsSnapshot, which is declared and initialised before it, so the
// snapshot lives as long as the context.
TEventContext::TEventContext(TServerRecord& server)
    : Server(server),
      SettingsSnapshot(server.Settings()),
      Settings(*SettingsSnapshot),
      Clients(*server.Clients),
      Channels(*server.Channels),
      Players(server.Clients->Items),
      Buffer(*server.PacketBuffer) {}

// Clearing the lines afterwards keeps them from being written twice.
void WriteLogLines(std::vector<std::string>& lines) {
  for (const std::string& line : lines) Log(lmtAll, lmdImportant, "UDP VOICE", line);
  lines.clear();
}

}  // namespace halvane
