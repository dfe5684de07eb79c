#pragma once
// Wire forms shared by several messages: the 46-byte player entry and the
// 176-byte channel entry. Callers make sure the entry lies inside the packet.

#include <cstddef>
#include <cstdint>

#include "channels/channel.h"
#include "common/client_object.h"
#include "common/packet.h"

namespace halvane {

// u32 PlayerId, u32 ChannelId, u16 ChannelPrivileges, u16 PlayerPrivileges,
// u32 PlayerFlags, 30-byte NickName.
void WritePlayerEntry(uint8_t* base, size_t offset, const TClientObject& player);

// u32 Id, u16 Flags, u16 Codec, i32 Parent, Name (30), Topic (30),
// Description (100), u16 Order, u16 MaxUsers.
void WriteChannelEntry(uint8_t* base, size_t offset, const TChannel& channel);
// The wire fields of a channel entry (password, times and attributes empty).
TChannel ReadChannelEntry(const uint8_t* base, size_t offset);

// A zero-filled server-to-client COMMAND of `size` bytes with its code; the
// receiver's ids are filled in when it is sent.
PacketPtr NewNotification(int16_t code, size_t size);

}  // namespace halvane
