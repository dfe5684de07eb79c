#pragma once
// TClientObject: one player of a virtual server, and the in-memory form of a
// user account (the account store fills and reads its account fields). Its
// privilege and flag fields hold the bits of protocol/flags.h.
//
// A plain record: a new one has every number 0, every string empty and every
// flag false. Text fields hold at most 29 characters; longer text is cut.
// Not thread-safe: records in a server's player list are guarded by that
// list's lock.

#include <array>
#include <cstdint>

#include "common/bounded_string.h"
#include "common/date_time.h"
#include "protocol/flags.h"

namespace halvane {

using TShortText = TBoundedString<29>;

struct TClientObject {
  uint32_t ConnectionId = 0;
  uint32_t PlayerId = 0;
  uint32_t ChannelId = 0;
  uint16_t ChannelPrivileges = 0;
  uint16_t PlayerPrivileges = 0;
  uint32_t PlayerFlags = 0;
  TShortText NickName;
  TShortText ClientName;
  TShortText ClientPlatform;
  std::array<uint16_t, 4> ClientVersion{};
  TShortText LogInName;
  TShortText LogInPassWord;
  TShortText RegisteredBy;
  TDateTime Created = 0;
  TDateTime LastChanged = 0;
  uint32_t Logins = 0;
  bool JoinMode = false;
  bool LeaveAnnounced = false;
  TDateTime LastActivity = 0;
  TDateTime LoginTime = 0;
  bool Joined = false;
};

}  // namespace halvane
