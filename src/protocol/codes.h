#pragma once
// The named numbers of the voice protocol: command codes, error codes, the
// reasons of PlayerLeft, the privilege actions and the server's type and
// flag bits. What each code is called, how large its datagram is and what
// it means is in the code table (code_table.h).
//
// Codes travel as the u16 at byte 2 of a COMMAND and are read as signed: the
// server answers a refused request with a negative code (ErrorReply).

#include <cstdint>

namespace halvane::proto {

// Client to server.
inline constexpr int16_t kJoinServer = 5;
inline constexpr int16_t kCreateChannel = 201;
inline constexpr int16_t kSetChannelPassword = 203;
inline constexpr int16_t kSetChannelFlags = 205;
inline constexpr int16_t kSetChannelName = 206;
inline constexpr int16_t kSetChannelTopic = 207;
inline constexpr int16_t kSetChannelDescription = 208;
inline constexpr int16_t kDeleteChannelCmd = 209;
inline constexpr int16_t kSetChannelMaxUsers = 210;
inline constexpr int16_t kSetChannel = 211;
inline constexpr int16_t kSetChannelOrder = 212;
inline constexpr int16_t kLogout = 300;
inline constexpr int16_t kKickFromServer = 301;
inline constexpr int16_t kKickFromChannel = 302;
inline constexpr int16_t kSwitchChannel = 303;
inline constexpr int16_t kSetPlayerFlags = 304;
inline constexpr int16_t kRequestVoice = 305;
inline constexpr int16_t kSetChannelPrivilege = 306;
inline constexpr int16_t kSetPlayerPrivilege = 307;
inline constexpr int16_t kRegisterSelf = 308;
inline constexpr int16_t kCreateAccount = 310;
inline constexpr int16_t kGetPlayerInfo = 400;
inline constexpr int16_t kGetServerInfo = 405;
inline constexpr int16_t kSendTextMessage = 430;

// Server to client.
inline constexpr int16_t kChannelList = 6;
inline constexpr int16_t kPlayerList = 7;
inline constexpr int16_t kLoginEnd = 8;
inline constexpr int16_t kPlayerJoined = 100;
inline constexpr int16_t kPlayerLeft = 101;
inline constexpr int16_t kPlayerKickedFromChannel = 102;
inline constexpr int16_t kPlayerSwitchedChannel = 103;
inline constexpr int16_t kPlayerFlagsChanged = 104;
inline constexpr int16_t kVoiceRequest = 105;
inline constexpr int16_t kChannelPrivilegeChanged = 106;
inline constexpr int16_t kPlayerPrivilegeChanged = 107;
inline constexpr int16_t kVisiblePlayerList = 108;
inline constexpr int16_t kChannelCreated = 110;
inline constexpr int16_t kChannelNameChanged = 111;
inline constexpr int16_t kChannelTopicChanged = 112;
inline constexpr int16_t kChannelFlagsChanged = 113;
inline constexpr int16_t kChannelDescriptionChanged = 114;
inline constexpr int16_t kChannelDeleted = 115;
inline constexpr int16_t kChannelMaxUsersChanged = 116;
inline constexpr int16_t kChannelOrderChanged = 117;
inline constexpr int16_t kTextMessage = 130;
inline constexpr int16_t kChannelPasswordSet = 204;
inline constexpr int16_t kAccountCreated = 311;
inline constexpr int16_t kPlayerInfo = 404;
inline constexpr int16_t kServerInfo = 406;

// Reasons in PlayerLeft.
inline constexpr uint16_t kLeftLeft = 1;
inline constexpr uint16_t kLeftKicked = 2;
inline constexpr uint16_t kLeftTimedOut = 3;
inline constexpr uint16_t kLeftServerStopping = 4;
inline constexpr uint16_t kLeftOutOfSight = 6;

// Privilege actions of 106/107 and of their requests.
inline constexpr uint8_t kGrantedByPlayer = 0;
inline constexpr uint8_t kGrantedByServer = 1;
inline constexpr uint8_t kRevokedByPlayer = 2;
inline constexpr uint8_t kRevokedByServer = 3;

// Bits of the server type and server flags.
inline constexpr uint16_t kServerTypeClan = 1;
inline constexpr uint16_t kServerTypePublic = 2;
inline constexpr uint16_t kServerFlagAnyoneMayRegister = 1;
inline constexpr uint16_t kServerFlagFreeTopLevelChannels = 2;

// Error codes (negative, sent in ErrorReply or in the LoginReply result).
inline constexpr int16_t kErrBadPassword = -1;
inline constexpr int16_t kErrServerFull = -2;
inline constexpr int16_t kErrNickInUse = -4;
inline constexpr int16_t kErrClientTooOld = -5;
inline constexpr int16_t kErrBadAccount = -21;
inline constexpr int16_t kErrNoSuchPlayer = -100;
inline constexpr int16_t kErrNoSuchChannel = -102;
inline constexpr int16_t kErrNoParent = -103;
inline constexpr int16_t kErrCodecNotAllowed = -108;
inline constexpr int16_t kErrChannelNotEmpty = -109;
inline constexpr int16_t kErrChannelPasswordRequired = -110;
inline constexpr int16_t kErrChannelPasswordWrong = -111;
inline constexpr int16_t kErrChannelFull = -113;
inline constexpr int16_t kErrChannelNameInUse = -114;
inline constexpr int16_t kErrNoSubChannelsAllowed = -115;
inline constexpr int16_t kErrDefaultChannel = -117;
inline constexpr int16_t kErrSubChannelPassword = -120;
inline constexpr int16_t kErrSubChannelNesting = -122;
inline constexpr int16_t kErrTopLevelOnly = -123;
inline constexpr int16_t kErrNotModerated = -130;
inline constexpr int16_t kErrVoiceAlreadyRequested = -131;
inline constexpr int16_t kErrRegistrationNotAllowed = -140;
inline constexpr int16_t kErrAccountNotStored = -141;
inline constexpr int16_t kErrAlreadyRegistered = -143;
inline constexpr int16_t kErrServerAdminRequired = -1000;
inline constexpr int16_t kErrModeratorRequired = -1007;
inline constexpr int16_t kErrChannelAdminRequired = -1008;
inline constexpr int16_t kErrAlreadyChannelAdmin = -1021;
inline constexpr int16_t kErrAlreadyOperator = -1022;
inline constexpr int16_t kErrAlreadyVoice = -1023;
inline constexpr int16_t kErrAutoOnlyRegistered = -1035;
// A privilege bit number of 16 or more: there is no such bit, so the request
// is refused with a code no other refusal uses.
inline constexpr int16_t kErrNoSuchPrivilegeBit = -2000;

}  // namespace halvane::proto
