#pragma once
// Human-readable forms of the voice protocol for the command-line client:
// flags and privileges, and one line of text per delivered packet. The
// names and meanings of codes are the code table's (ErrorText, CommandName).
// Pure functions, safe from any thread.

#include <cstdint>
#include <string>

#include "client/server_view.h"
#include "protocol/code_table.h"
#include "protocol/packet.h"

namespace halvane {

std::string CodecName(uint16_t codec);
// "moderated,subchannels" for the set bits; "none" for 0.
std::string ChannelFlagsText(uint16_t flags);
std::string ChannelPrivilegesText(uint16_t privileges);
std::string PlayerPrivilegesText(uint16_t privileges);
std::string LeaveReasonText(uint16_t reason);

// One line describing a delivered packet, names taken from `view` where it
// knows them (apply the packet to the view afterwards, so that a leaving
// player is still named). Empty for packets that are not worth a line
// (acknowledgements never reach the inbox; voice frames are summarised).
std::string DescribePacket(const TPacket& packet, const TServerView& view);

}  // namespace halvane
