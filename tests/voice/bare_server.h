#pragma once
// A voice server prepared without threads or sockets: a packet buffer on a
// manual clock, the default channel and one joined player (id 1, connection
// 77, at 127.0.0.1:9). The test calls the listener or its routines itself
// and takes the outgoing packets from the buffer.

#include <vector>

#include "protocol/packet.h"
#include "voice/server_record.h"
#include "voice/voice_server.h"

namespace halvane::testing {

struct TBareServer {
  TBareServer();
  // Everything queued for sending, in order; each command is acknowledged
  // (stop-and-wait) so that the next one may go.
  std::vector<PacketPtr> Sent();

  TManualClock clock;
  TVoiceServer server;
  TServerRecord& record;  // the server's own
};

}  // namespace halvane::testing
