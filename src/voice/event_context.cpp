#include "voice/event_context.h"

#include "channels/channels.h"
#include "transport/packet_buffers.h"

namespace halvane {

TEventContext::TEventContext(TServerRecord& server)
    : Server(server),
      SettingsSnapshot(server.Settings()),
      Settings(*SettingsSnapshot),
      Clients(*server.Clients),
      Channels(*server.Channels),
      Players(server.Clients->Items),
      Buffer(*server.PacketBuffer) {}

}  // namespace halvane
