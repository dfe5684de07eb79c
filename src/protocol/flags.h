#pragma once
// The bit sets the voice protocol carries: channel flags (in every channel
// entry and ChannelFlagsChanged), the privileges of a player in its channel
// and on the server (in every player entry; their bit numbers in the
// privilege commands and notifications), and the player flags. The server's
// records and the client's view hold them as they travel.

#include <cstdint>

namespace halvane {

// Channel flags.
inline constexpr uint16_t kChannelUnregistered = 1;
inline constexpr uint16_t kChannelModerated = 2;
inline constexpr uint16_t kChannelHasPassword = 4;
inline constexpr uint16_t kChannelSubChannels = 8;
inline constexpr uint16_t kChannelDefault = 16;

// Channel privileges (in the player's current channel).
inline constexpr uint16_t kChannelAdmin = 1;
inline constexpr uint16_t kOperator = 2;
inline constexpr uint16_t kVoice = 4;
inline constexpr uint16_t kAutoOperator = 8;
inline constexpr uint16_t kAutoVoice = 16;

// Player privileges (server-wide).
inline constexpr uint16_t kServerAdmin = 1;
inline constexpr uint16_t kAllowRegistration = 2;
inline constexpr uint16_t kRegistered = 4;
// Stored with an account only: a super server administrator.
inline constexpr uint16_t kSuperServerAdmin = 8;

// Player flags.
inline constexpr uint32_t kFamilyFlag = 1;
inline constexpr uint32_t kVoiceRequested = 2;  // managed by the server
inline constexpr uint32_t kNoWhisper = 4;

}  // namespace halvane
