#include "voice/event_context.h"

#include "channels/channels.h"
#include "transport/packet_buffers.h"

namespace halvane {

TEventContext::TEventContext(TServerRecord& server)
    : Server(server),
      SettingsSnapshot(server.Settings()),
      Settings(*SettingsSnapshot),
      Players(server.Clients->Items),
      Channels(*server.Channels),
      Buffer(*server.PacketBuffer) {}

}  // namespace halvane
