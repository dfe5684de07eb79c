#pragma once
// A datagram the server does not take, as a value: counted per reason on the
// server's record (the administration interfaces read the counts) and told
// in the log at debug level, one line per rejection with the count so far.
// The process log limits repeated lines (the lines of one reason are one
// kind), so a flood of hostile datagrams writes a few lines a second and a
// summary, not a line each. Called on the receive thread (the packet
// buffer's rejections) and on the listener (requests and frames that cannot
// be read); takes no lock of the server.

#include <cstdint>
#include <string_view>

#include "protocol/reject_reason.h"
#include "voice/server_record.h"

namespace halvane {

void CountRejected(TServerRecord& server, TRejectReason reason, std::string_view peer_ip,
                   uint16_t peer_port);

}  // namespace halvane
