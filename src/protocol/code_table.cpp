/*
 * Keeps one constant table of every protocol code the server knows: requests, notifications and
 * errors. Each row gives the code's kind, the name of the message that carries it, its byte size
 * on the wire and a short meaning for logs. The sizes are taken from the message structs' kSize,
 * so a layout change shows up here without editing numbers. Every lookup scans the table for a
 * matching code and kind. Because the kind is part of the key, one number may be listed under
 * different kinds and each lookup picks the kind it asks for. Unknown codes give 0, a generic name
 * or "unknown error".
 */
#include "protocol/code_table.h"

#include "protocol/channel_messages.h"
#include "protocol/codes.h"
#include "protocol/error_reply.h"
#include "protocol/login_messages.h"
#include "protocol/player_messages.h"

namespace halvane {

namespace {

using namespace proto;

// Short aliases used only to keep the rows below compact.
constexpr TCodeKind kRequest = TCodeKind::ckRequest;
constexpr TCodeKind kNotification = TCodeKind::ckNotification;
constexpr TCodeKind kError = TCodeKind::ckError;
// Every error sent in an ErrorReply has that message's size; only ChannelPasswordWrong has a
// message and a size of its own.
constexpr size_t kErrorSize = TErrorReply::kSize;

// The rows need no particular order, since lookups scan them all, but a code listed twice under
// one kind would only ever match its first row. Several rows share a struct size where one layout
// serves two codes, as SetChannelName and SetChannelTopic do. For errors, the Name column is the
// message that carries the error, so most error rows say "ErrorReply".
constexpr TCodeInfo kCodes[] = {
    // Requests, client to server.
    {kJoinServer, kRequest, "JoinServer", TJoinServer::kSize, "enter a channel after the login"},
    {kCreateChannel, kRequest, "CreateChannel", TCreateChannel::kSize, "create a channel"},
    {kSetChannelPassword, kRequest, "SetChannelPassword", TSetChannelPassword::kSize,
     "set or clear a channel's password"},
    {kSetChannelFlags, kRequest, "SetChannelFlags", TSetChannelFlags::kSize,
     "set a channel's flags and codec"},
    {kSetChannelName, kRequest, "SetChannelName", TSetChannelText::kSize, "rename a channel"},
    {kSetChannelTopic, kRequest, "SetChannelTopic", TSetChannelText::kSize,
     "set a channel's topic"},
    {kSetChannelDescription, kRequest, "SetChannelDescription", TSetChannelDescription::kSize,
     "set a channel's description"},
    {kDeleteChannelCmd, kRequest, "DeleteChannelCmd", TDeleteChannel::kSize, "delete a channel"},
    {kSetChannelMaxUsers, kRequest, "SetChannelMaxUsers", TSetChannelValue::kSize,
     "set a channel's player limit"},
    {kSetChannel, kRequest, "SetChannel", TSetChannel::kSize, "change a channel as a whole"},
    {kSetChannelOrder, kRequest, "SetChannelOrder", TSetChannelValue::kSize,
     "set a channel's sort position"},
    {kLogout, kRequest, "Logout", THeaderOnly::kSize, "leave the server"},
    {kKickFromServer, kRequest, "KickFromServer", TKick::kSize, "remove a player from the server"},
    {kKickFromChannel, kRequest, "KickFromChannel", TKick::kSize,
     "send a player to the default channel"},
    {kSwitchChannel, kRequest, "SwitchChannel", TSwitchChannel::kSize, "move to another channel"},
    {kSetPlayerFlags, kRequest, "SetPlayerFlags", TSetPlayerFlags::kSize,
     "set the sender's player flags"},
    {kRequestVoice, kRequest, "RequestVoice", TRequestVoice::kSize,
     "ask for voice in a moderated channel"},
    {kSetChannelPrivilege, kRequest, "SetChannelPrivilege", TSetPrivilege::kSize,
     "grant or revoke a channel privilege"},
    {kSetPlayerPrivilege, kRequest, "SetPlayerPrivilege", TSetPrivilege::kSize,
     "grant or revoke a server privilege"},
    {kRegisterSelf, kRequest, "RegisterSelf", TRegisterSelf::kSize,
     "register the sender as an account"},
    {kCreateAccount, kRequest, "CreateAccount", TCreateAccount::kSize, "create an account"},
    {kGetPlayerInfo, kRequest, "GetPlayerInfo", TGetPlayerInfo::kSize,
     "ask for a player's details"},
    {kGetServerInfo, kRequest, "GetServerInfo", THeaderOnly::kSize, "ask for the server's details"},
    {kSendTextMessage, kRequest, "SendTextMessage", TSendTextMessage::kSize,
     "send a text to a channel or everybody"},
    // Notifications, server to client.
    {kChannelList, kNotification, "ChannelList", TChannelList::kSize,
     "the channels, three a packet"},
    {kPlayerList, kNotification, "PlayerList", TPlayerList::kSize,
     "the visible players at the login, ten a packet"},
    {kLoginEnd, kNotification, "LoginEnd", THeaderOnly::kSize, "the end of the login"},
    {kPlayerJoined, kNotification, "PlayerJoined", TPlayerJoined::kSize, "a player arrived"},
    {kPlayerLeft, kNotification, "PlayerLeft", TPlayerLeft::kSize, "a player left"},
    {kPlayerKickedFromChannel, kNotification, "PlayerKickedFromChannel",
     TPlayerKickedFromChannel::kSize, "a player was sent to the default channel"},
    {kPlayerSwitchedChannel, kNotification, "PlayerSwitchedChannel", TPlayerSwitchedChannel::kSize,
     "a player moved to another channel"},
    {kPlayerFlagsChanged, kNotification, "PlayerFlagsChanged", TPlayerFlagsChanged::kSize,
     "a player's flags changed"},
    {kVoiceRequest, kNotification, "VoiceRequest", TVoiceRequest::kSize, "a player asks for voice"},
    {kChannelPrivilegeChanged, kNotification, "ChannelPrivilegeChanged", TPrivilegeChanged::kSize,
     "a player's channel privileges changed"},
    {kPlayerPrivilegeChanged, kNotification, "PlayerPrivilegeChanged", TPrivilegeChanged::kSize,
     "a player's server privileges changed"},
    {kVisiblePlayerList, kNotification, "VisiblePlayerList", TPlayerList::kSize,
     "the players now in sight, ten a packet"},
    {kChannelCreated, kNotification, "ChannelCreated", TChannelCreated::kSize,
     "a channel was created"},
    {kChannelNameChanged, kNotification, "ChannelNameChanged", TChannelTextChanged::kSize,
     "a channel was renamed"},
    {kChannelTopicChanged, kNotification, "ChannelTopicChanged", TChannelTextChanged::kSize,
     "a channel's topic changed"},
    {kChannelFlagsChanged, kNotification, "ChannelFlagsChanged", TChannelFlagsChanged::kSize,
     "a channel's flags or codec changed"},
    {kChannelDescriptionChanged, kNotification, "ChannelDescriptionChanged",
     TChannelDescriptionChanged::kSize, "a channel's description changed"},
    {kChannelDeleted, kNotification, "ChannelDeleted", TChannelDeleted::kSize,
     "a channel was deleted"},
    {kChannelMaxUsersChanged, kNotification, "ChannelMaxUsersChanged", TChannelValueChanged::kSize,
     "a channel's player limit changed"},
    {kChannelOrderChanged, kNotification, "ChannelOrderChanged", TChannelValueChanged::kSize,
     "a channel's sort position changed"},
    {kTextMessage, kNotification, "TextMessage", TTextMessage::kSize, "a text from a player"},
    {kChannelPasswordSet, kNotification, "ChannelPasswordSet", TChannelPasswordSet::kSize,
     "the channel password was set"},
    {kAccountCreated, kNotification, "AccountCreated", THeaderOnly::kSize,
     "the account was created"},
    {kPlayerInfo, kNotification, "PlayerInfo", TPlayerInfoReply::kSize, "a player's details"},
    {kServerInfo, kNotification, "ServerInfo", TServerInfoReply::kSize, "the server's details"},
    // Errors, in an ErrorReply or in the result of a LoginReply.
    {kErrBadPassword, kError, "ErrorReply", kErrorSize,
     "wrong or missing server password, empty nick name or nick name \"server\""},
    {kErrServerFull, kError, "ErrorReply", kErrorSize, "server full"},
    {kErrNickInUse, kError, "ErrorReply", kErrorSize, "nick name in use"},
    {kErrClientTooOld, kError, "ErrorReply", kErrorSize, "client version too old"},
    {kErrBadAccount, kError, "ErrorReply", kErrorSize,
     "no account with that login name, or wrong account password"},
    {kErrNoSuchPlayer, kError, "ErrorReply", kErrorSize, "no such player"},
    {kErrNoSuchChannel, kError, "ErrorReply", kErrorSize, "no such channel"},
    {kErrNoParent, kError, "ErrorReply", kErrorSize, "parent channel does not exist"},
    {kErrCodecNotAllowed, kError, "ErrorReply", kErrorSize, "codec not allowed on this server"},
    {kErrChannelNotEmpty, kError, "ErrorReply", kErrorSize, "channel (or its family) not empty"},
    {kErrChannelPasswordRequired, kError, "ErrorReply", kErrorSize, "channel password required"},
    {kErrChannelPasswordWrong, kError, "ChannelPasswordWrong", TChannelPasswordWrong::kSize,
     "wrong channel password"},
    {kErrChannelFull, kError, "ErrorReply", kErrorSize, "channel full"},
    {kErrChannelNameInUse, kError, "ErrorReply", kErrorSize, "channel name already in use"},
    {kErrNoSubChannelsAllowed, kError, "ErrorReply", kErrorSize,
     "parent channel allows no subchannels"},
    {kErrDefaultChannel, kError, "ErrorReply", kErrorSize,
     "the default channel cannot be deleted or lose its default flag"},
    {kErrSubChannelPassword, kError, "ErrorReply", kErrorSize,
     "subchannels cannot have a password"},
    {kErrSubChannelNesting, kError, "ErrorReply", kErrorSize,
     "a subchannel cannot have subchannels"},
    {kErrTopLevelOnly, kError, "ErrorReply", kErrorSize,
     "flags and codec can be set on top-level channels only"},
    {kErrNotModerated, kError, "ErrorReply", kErrorSize, "channel is not moderated"},
    {kErrVoiceAlreadyRequested, kError, "ErrorReply", kErrorSize, "voice already requested"},
    {kErrRegistrationNotAllowed, kError, "ErrorReply", kErrorSize, "registration not allowed"},
    {kErrAccountNotStored, kError, "ErrorReply", kErrorSize,
     "account not stored (the login name is taken)"},
    {kErrAlreadyRegistered, kError, "ErrorReply", kErrorSize, "already registered"},
    {kErrServerAdminRequired, kError, "ErrorReply", kErrorSize, "server administrator required"},
    {kErrModeratorRequired, kError, "ErrorReply", kErrorSize,
     "channel administrator, operator or server administrator required"},
    {kErrChannelAdminRequired, kError, "ErrorReply", kErrorSize,
     "channel administrator or server administrator required"},
    {kErrAlreadyChannelAdmin, kError, "ErrorReply", kErrorSize,
     "target already channel administrator"},
    {kErrAlreadyOperator, kError, "ErrorReply", kErrorSize, "target already operator"},
    {kErrAlreadyVoice, kError, "ErrorReply", kErrorSize, "target already has voice"},
    {kErrAutoOnlyRegistered, kError, "ErrorReply", kErrorSize,
     "auto-operator and auto-voice only for registered players"},
    {kErrNoSuchPrivilegeBit, kError, "ErrorReply", kErrorSize, "no such privilege bit"},
};

}  // namespace

// The span refers to the static array, which lives for the whole program, so it stays valid and
// the table is not copied.
std::span<const TCodeInfo> CodeTable() {
  return kCodes;
}

// A linear scan that stops at the first row whose code and kind both match; the returned pointer
// refers into the static table. Null when no row matches, e.g. a notification code asked for as a
// request.
const TCodeInfo* FindCode(int16_t code, TCodeKind kind) {
  for (const TCodeInfo& info : kCodes) {
    if (info.Code == code && info.Kind == kind) return &info;
  }
  return nullptr;
}

// The wire size expected for a request code. It is 0 both for an unknown code and for a code known
// only as a notification or an error.
size_t RequestSize(int16_t code) {
  const TCodeInfo* info = FindCode(code, TCodeKind::ckRequest);
  // info->Size is the kSize of the request's struct, so SetChannelMaxUsers and SetChannelOrder
  // both give 30.
  return info ? info->Size : 0;
}

// Error rows are not searched, so a code listed only as an error also gets the fallback text, e.g.
// "command 999".
std::string CommandName(int16_t code) {
  const TCodeInfo* info = FindCode(code, TCodeKind::ckRequest);
  // Notifications are tried only when no request row matches, so a number listed under both kinds
  // is named as the request.
  if (!info) info = FindCode(code, TCodeKind::ckNotification);
  return info ? std::string(info->Name) : "command " + std::to_string(code);
}

// Only values from INT16_MIN to -1 are looked up. Without the range check, a value outside int16
// could be narrowed onto a table entry; 65535, for example, would convert to -1. Zero and positive
// codes always give "unknown error".
std::string ErrorMeaning(int32_t code) {
  const bool fits = code >= INT16_MIN && code < 0;
  // The narrowing cast runs only after the check, so it never changes the value.
  const TCodeInfo* info = fits ? FindCode(static_cast<int16_t>(code), TCodeKind::ckError) : nullptr;
  return info ? std::string(info->Meaning) : "unknown error";
}

// Always starts with the number itself, e.g. 12 gives "12 (unknown error)", since positive codes
// are never looked up.
std::string ErrorText(int32_t code) {
  return std::to_string(code) + " (" + ErrorMeaning(code) + ")";
}

}  // namespace halvane
