#pragma once
// A datagram the server does not take: counted per reason on the server's
// record. Called on the receive thread (rejections by the packet buffer) and
// on the listener (requests and frames that cannot be read); takes no lock.

#include <cstdint>

#include "protocol/reject_reason.h"
#include "voice/server_record.h"

namespace halvane {

void CountRejected(TServerRecord& server, TRejectReason reason, uint32_t player_id);

}  // namespace halvane
