#include "voice/rejects.h"

#include "logging/log.h"

namespace halvane {

void CountRejected(TServerRecord& server, TRejectReason reason, std::string_view peer_ip,
                   uint16_t peer_port) {
  const uint64_t count = server.Rejects.Count(reason);
  // The packet buffer logs an unknown player itself, as it always has.
  if (reason == TRejectReason::rrUnknownPlayer) return;
  LogFmt(lmtDebug, lmdInfo, "UDP VOICE", "datagram from %1:%2 rejected, %3: %4 (%5 so far)",
         {peer_ip, peer_port, RejectName(reason), RejectText(reason), count});
}

}  // namespace halvane
