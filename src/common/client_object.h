#pragma once
// TClientObject: one player of a virtual server, and the in-memory form of a
// user account (the account store fills and reads its account fields).
//
// A plain record: a new one has every number 0, every string empty and every
// flag false. Text fields hold at most 29 characters; longer text is cut.
// Not thread-safe: records in a server's player list are guarded by that
// list's lock.

#include <array>
#include <cstdint>

#include "common/bounded_string.h"
#include "common/date_time.h"

namespace halvane {

// Bits of TClientObject::ChannelPrivileges (in the player's current channel).
inline constexpr uint16_t kChannelAdmin = 1;
inline constexpr uint16_t kOperator = 2;
inline constexpr uint16_t kVoice = 4;
inline constexpr uint16_t kAutoOperator = 8;
inline constexpr uint16_t kAutoVoice = 16;

// Bits of TClientObject::PlayerPrivileges (server-wide).
inline constexpr uint16_t kServerAdmin = 1;
inline constexpr uint16_t kAllowRegistration = 2;
inline constexpr uint16_t kRegistered = 4;
// Stored with an account only: a super server administrator.
inline constexpr uint16_t kSuperServerAdmin = 8;

// Bits of TClientObject::PlayerFlags.
inline constexpr uint32_t kFamilyFlag = 1;
inline constexpr uint32_t kVoiceRequested = 2;  // managed by the server
inline constexpr uint32_t kNoWhisper = 4;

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
