#include "voice/wire.h"

#include "common/little_endian.h"
#include "common/packets.h"
#include "common/wire_string.h"

namespace halvane {

void WritePlayerEntry(uint8_t* p, size_t off, const TClientObject& player) {
  PutU32(p, off + 0, player.PlayerId);
  PutU32(p, off + 4, player.ChannelId);
  PutU16(p, off + 8, player.ChannelPrivileges);
  PutU16(p, off + 10, player.PlayerPrivileges);
  PutU32(p, off + 12, player.PlayerFlags);
  WriteWireString(p, off + 16, 29, player.NickName);
}

void WriteChannelEntry(uint8_t* p, size_t off, const TChannel& channel) {
  PutU32(p, off + 0, channel.Id);
  PutU16(p, off + 4, channel.Flags);
  PutU16(p, off + 6, channel.Codec);
  PutI32(p, off + 8, channel.Parent);
  WriteWireString(p, off + 12, 29, channel.Name);
  WriteWireString(p, off + 42, 29, channel.Topic);
  WriteWireString(p, off + 72, 99, channel.Description);
  PutU16(p, off + 172, channel.Order);
  PutU16(p, off + 174, channel.MaxUsers);
}

TChannel ReadChannelEntry(const uint8_t* p, size_t off) {
  TChannel channel;
  channel.Id = GetU32(p, off + 0);
  channel.Flags = GetU16(p, off + 4);
  channel.Codec = GetU16(p, off + 6);
  channel.Parent = GetI32(p, off + 8);
  channel.Name = ReadWireString(p, off + 12, 29);
  channel.Topic = ReadWireString(p, off + 42, 29);
  channel.Description = ReadWireString(p, off + 72, 99);
  channel.Order = GetU16(p, off + 172);
  channel.MaxUsers = GetU16(p, off + 174);
  return channel;
}

PacketPtr NewNotification(int16_t code, size_t size) {
  return NewCommand(static_cast<uint16_t>(code), 0, 0, size);
}

}  // namespace halvane
