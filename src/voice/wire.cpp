/*
 * Turns a player or channel record into the protocol's entry by copying the fields the entry
 * carries, and builds empty notification commands.
 */
#include "voice/wire.h"

#include "protocol/packet_headers.h"

namespace halvane {

void WritePlayerEntry(uint8_t* p, size_t off, const TClientObject& player) {
  WritePlayerEntry(p, off,
                   TPlayerInfo{player.PlayerId, player.ChannelId, player.ChannelPrivileges,
                               player.PlayerPrivileges, player.PlayerFlags, player.NickName});
}

void WriteChannelEntry(uint8_t* p, size_t off, const TChannel& channel) {
  WriteChannelEntry(
      p, off,
      TChannelInfo{channel.Id, channel.Flags, channel.Codec, channel.Parent, channel.Name,
                   channel.Topic, channel.Description, channel.Order, channel.MaxUsers});
}

PacketPtr NewNotification(int16_t code, size_t size) {
  // The code is converted to 16 bits unsigned, so -1 goes out as 65535.
  return NewCommand(static_cast<uint16_t>(code), 0, 0, size);
}

}  // namespace halvane
