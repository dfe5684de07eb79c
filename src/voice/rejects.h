#pragma once
// A datagram the server does not take, as a value: counted per reason on the
// server's record (the administration interfaces read the counts) and told
// in the log at debug level through the server's TRejectLogGate. Called on
// the receive thread (the packet buffer's rejections) and on the listener
// (requests and frames that cannot be read); takes no lock.

#include <cstdint>
#include <string_view>

#include "protocol/reject_reason.h"
#include "voice/server_record.h"

namespace halvane {

void CountRejected(TServerRecord& server, TRejectReason reason, std::string_view peer_ip,
                   uint16_t peer_port);

}  // namespace halvane
