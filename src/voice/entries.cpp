/*
 * Copies the server's player and channel records, field by field, into the wire entries that its
 * messages carry.
 */
#include "voice/entries.h"

namespace halvane {

TPlayerInfo PlayerEntry(const TClientObject& player) {
  return TPlayerInfo{player.PlayerId,         player.ChannelId,   player.ChannelPrivileges,
                     player.PlayerPrivileges, player.PlayerFlags, player.NickName};
}

// The password is not among the copied fields, so no channel entry carries it.
TChannelInfo ChannelEntry(const TChannel& channel) {
  return TChannelInfo{channel.Id,          channel.Flags, channel.Codec,
                      channel.Parent,      channel.Name,  channel.Topic,
                      channel.Description, channel.Order, channel.MaxUsers};
}

}  // namespace halvane
