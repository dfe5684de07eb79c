#pragma once
// TChannel: one channel of a virtual server, owned by its TChannels list.
//
// A plain record. Its first fields are what clients see of a channel; the
// password, the times and UserAttribs never leave the server. Not
// thread-safe: records in a list are guarded by that list's lock
// (TChannels::LockChannels).

#include <cstdint>
#include <string>
#include <vector>

#include "common/bounded_string.h"
#include "common/date_time.h"
#include "protocol/flags.h"

namespace halvane {

struct TChannel {
  uint32_t Id = 0;
  uint16_t Flags = 0;   // kChannel... bits
  uint16_t Codec = 0;   // a number of kCodecs (protocol/codecs.h)
  int32_t Parent = -1;  // Id of the parent channel; -1 for a top-level channel
  TBoundedString<29> Name, Topic;
  TBoundedString<99> Description;
  uint16_t Order = 0;  // sort position chosen by clients
  uint16_t MaxUsers = 0;
  TBoundedString<29> Password;  // empty: none
  TDateTime Created = 0, LastChanged = 0;
  // One "login=privileges" line per registered player (privileges in
  // decimal). Only top-level channels' lines are used: privileges belong to a
  // channel family.
  std::vector<std::string> UserAttribs;
};

}  // namespace halvane
