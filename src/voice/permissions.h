#pragma once
// The permission tests of the commands, on the sending player. The channel
// privileges are those of the channel the sender is in, whatever the command
// concerns.

#include "players/client_object.h"

namespace halvane {

inline bool IsServerAdmin(const TClientObject& p) {
  return p.PlayerPrivileges & kServerAdmin;
}

inline bool IsModerator(const TClientObject& p) {
  return (p.ChannelPrivileges & (kChannelAdmin | kOperator)) || IsServerAdmin(p);
}

inline bool IsChannelAdmin(const TClientObject& p) {
  return (p.ChannelPrivileges & kChannelAdmin) || IsServerAdmin(p);
}

}  // namespace halvane
