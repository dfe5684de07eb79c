#pragma once
// A copy of how a running virtual server is doing, for the monitoring
// endpoint: the sizes of its player and channel lists, its packet buffer's
// traffic and each player's link quality.
//
// ReadServer takes the player list's lock, the channel lock and the packet
// buffer's lock one after the other, never two at once, and holds each only
// to copy numbers (the player ids, two sizes, two numbers per player), so a
// reader delays the listener by no more than a copy. The caller keeps the
// server from being stopped meanwhile (the server list's lock). The counts
// that are atomics (TServerCounters, TRejectCounters) are read straight off
// the record.

#include <cstddef>
#include <vector>

#include "transport/packet_buffers.h"
#include "voice/server_record.h"

namespace halvane {

struct TServerReadings {
  size_t Players = 0;
  size_t Channels = 0;
  TTrafficTotals Traffic;
  std::vector<TLinkQuality> Links;  // one per player with a connection
};

TServerReadings ReadServer(TServerRecord& server);

}  // namespace halvane
