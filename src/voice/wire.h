#pragma once
// The server's records in the wire entries of its messages. Callers make
// sure the entry lies inside the packet.

#include <cstddef>
#include <cstdint>

#include "channels/channel.h"
#include "players/client_object.h"
#include "protocol/packet.h"
#include "protocol/wire_entries.h"

namespace halvane {

void WritePlayerEntry(uint8_t* base, size_t offset, const TClientObject& player);
void WriteChannelEntry(uint8_t* base, size_t offset, const TChannel& channel);

// A zero-filled server-to-client COMMAND of `size` bytes with its code; the
// receiver's ids are filled in when it is sent.
PacketPtr NewNotification(int16_t code, size_t size);

}  // namespace halvane
