#include "client/requests.h"

#include <stdexcept>

#include "common/little_endian.h"
#include "protocol/codes.h"
#include "protocol/packet_headers.h"
#include "protocol/wire_string.h"

namespace halvane {

namespace {

PacketPtr Request(uint32_t me, int16_t code) {
  return NewCommand(static_cast<uint16_t>(code), 0, me, proto::RequestSize(code));
}

}  // namespace

std::vector<uint8_t> VoicePayload(std::span<const TVoiceTarget> targets,
                                  std::span<const uint8_t> data) {
  if (targets.size() > kMaxVoiceTargets) {
    throw std::invalid_argument("at most 255 voice targets fit a target list");
  }
  std::vector<uint8_t> payload;
  if (!targets.empty()) {
    payload.resize(1 + 5 * targets.size());
    payload[0] = static_cast<uint8_t>(targets.size());
    for (size_t i = 0; i < targets.size(); ++i) {
      payload[1 + 5 * i] = targets[i].Kind;
      PutU32(payload.data(), 2 + 5 * i, targets[i].Id);
    }
  }
  payload.insert(payload.end(), data.begin(), data.end());
  return payload;
}

PacketPtr TextMessageRequest(uint32_t me, const std::string& text, int32_t channel,
                             uint32_t value) {
  PacketPtr p = Request(me, proto::kSendTextMessage);
  WriteWireString(p->Data(), 24, 255, text);
  PutU32(p->Data(), 280, value);
  PutI32(p->Data(), 284, channel);
  return p;
}

PacketPtr CreateChannelRequest(uint32_t me, const TChannelInfo& c, const std::string& password) {
  PacketPtr p = Request(me, proto::kCreateChannel);
  uint8_t* d = p->Data();
  PutU16(d, 24, c.Flags);
  PutU16(d, 26, c.Codec);
  PutI32(d, 28, c.Parent);
  WriteWireString(d, 32, 29, c.Name);
  WriteWireString(d, 62, 29, c.Topic);
  WriteWireString(d, 92, 99, c.Description);
  WriteWireString(d, 192, 29, password);
  PutU16(d, 222, c.Order);
  PutU16(d, 224, c.MaxUsers);
  return p;
}

PacketPtr DeleteChannelRequest(uint32_t me, uint32_t channel) {
  PacketPtr p = Request(me, proto::kDeleteChannelCmd);
  PutU32(p->Data(), 24, channel);
  return p;
}

PacketPtr ChannelTextRequest(uint32_t me, int16_t code, uint32_t channel, const std::string& text) {
  if (code != proto::kSetChannelName && code != proto::kSetChannelTopic) {
    throw std::invalid_argument("ChannelTextRequest: not a channel text command");
  }
  PacketPtr p = Request(me, code);
  PutU32(p->Data(), 24, channel);
  WriteWireString(p->Data(), 28, 29, text);
  return p;
}

PacketPtr ChannelDescriptionRequest(uint32_t me, uint32_t channel, const std::string& text) {
  PacketPtr p = Request(me, proto::kSetChannelDescription);
  PutU32(p->Data(), 24, channel);
  WriteWireString(p->Data(), 28, 99, text);
  return p;
}

PacketPtr ChannelPasswordRequest(uint32_t me, uint32_t channel, const std::string& password) {
  PacketPtr p = Request(me, proto::kSetChannelPassword);
  PutU32(p->Data(), 24, channel);
  WriteWireString(p->Data(), 28, 29, password);
  return p;
}

PacketPtr ChannelFlagsRequest(uint32_t me, uint32_t channel, uint16_t flags, uint16_t codec) {
  PacketPtr p = Request(me, proto::kSetChannelFlags);
  PutU32(p->Data(), 24, channel);
  PutU16(p->Data(), 28, flags);
  PutU16(p->Data(), 30, codec);
  return p;
}

PacketPtr ChannelValueRequest(uint32_t me, int16_t code, uint32_t channel, uint16_t value) {
  if (code != proto::kSetChannelMaxUsers && code != proto::kSetChannelOrder) {
    throw std::invalid_argument("ChannelValueRequest: not a channel value command");
  }
  PacketPtr p = Request(me, code);
  PutU32(p->Data(), 24, channel);
  PutU16(p->Data(), 28, value);
  return p;
}

PacketPtr SwitchChannelRequest(uint32_t me, uint32_t channel, const std::string& password) {
  PacketPtr p = Request(me, proto::kSwitchChannel);
  PutU32(p->Data(), 24, channel);
  WriteWireString(p->Data(), 28, 29, password);
  return p;
}

PacketPtr KickRequest(uint32_t me, int16_t code, uint32_t player, const std::string& reason) {
  if (code != proto::kKickFromServer && code != proto::kKickFromChannel) {
    throw std::invalid_argument("KickRequest: not a kick command");
  }
  PacketPtr p = Request(me, code);
  PutU32(p->Data(), 24, player);
  WriteWireString(p->Data(), 28, 29, reason);
  return p;
}

PacketPtr PrivilegeRequest(uint32_t me, int16_t code, uint32_t player, uint8_t action,
                           uint8_t bit) {
  if (code != proto::kSetChannelPrivilege && code != proto::kSetPlayerPrivilege) {
    throw std::invalid_argument("PrivilegeRequest: not a privilege command");
  }
  PacketPtr p = Request(me, code);
  PutU32(p->Data(), 24, player);
  p->Data()[28] = action;
  p->Data()[29] = bit;
  return p;
}

PacketPtr RegisterSelfRequest(uint32_t me, const std::string& login, const std::string& password) {
  PacketPtr p = Request(me, proto::kRegisterSelf);
  WriteWireString(p->Data(), 24, 29, login);
  WriteWireString(p->Data(), 54, 29, password);
  return p;
}

PacketPtr ServerInfoRequest(uint32_t me) {
  return Request(me, proto::kGetServerInfo);
}

PacketPtr CreateAccountRequest(uint32_t me, const std::string& login, const std::string& password,
                               bool server_admin) {
  PacketPtr p = Request(me, proto::kCreateAccount);
  WriteWireString(p->Data(), 24, 29, login);
  WriteWireString(p->Data(), 54, 29, password);
  p->Data()[84] = server_admin ? 1 : 0;
  return p;
}

}  // namespace halvane
