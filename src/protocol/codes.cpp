/*
 * Gives the whole-datagram size, header included, of each request the server handles, keyed by the
 * command codes of codes.h; any other code, including every notification and negative error code,
 * answers 0, the value callers take as "not handled".
 */
#include "protocol/codes.h"

namespace halvane::proto {

// These sizes have to agree with kSize of the message structs that decode the same requests:
// JoinServer (5) answers 116, as TJoinServer::kSize does. No handled request may answer 0, because
// 0 means the code is not handled.
size_t RequestSize(int16_t code) {
  switch (code) {
    case kJoinServer:
      return 116;
    case kCreateChannel:
      return 226;
    case kSetChannelPassword:
      return 58;
    case kSetChannelFlags:
      return 32;
    case kSetChannelName:
      return 58;
    case kSetChannelTopic:
      return 58;
    case kSetChannelDescription:
      return 128;
    case kDeleteChannelCmd:
      return 28;
    case kSetChannelMaxUsers:
      return 30;
    case kSetChannel:
      return 230;
    case kSetChannelOrder:
      return 30;
    case kLogout:
      return 24;
    case kKickFromServer:
      return 58;
    case kKickFromChannel:
      return 58;
    case kSwitchChannel:
      return 58;
    case kSetPlayerFlags:
      return 28;
    case kRequestVoice:
      return 54;
    case kSetChannelPrivilege:
      return 30;
    case kSetPlayerPrivilege:
      return 30;
    case kRegisterSelf:
      return 84;
    case kCreateAccount:
      return 85;
    case kGetPlayerInfo:
      return 28;
    case kGetServerInfo:
      return 24;
    case kSendTextMessage:
      return 288;
    default:
      return 0;
  }
}

}  // namespace halvane::proto
