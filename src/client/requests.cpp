/*
 * Builds the client's request packets. Most builders fill one message struct and pass it to Encode
 * with the sender id. Builders that cover two command codes first go through WithCode, which
 * rejects a code the message type does not travel under before any field is set. VoicePayload
 * reuses the voice-frame encoder and keeps only the bytes after the header.
 */
#include "client/requests.h"

#include <stdexcept>

#include "protocol/channel_messages.h"
#include "protocol/login_messages.h"
#include "protocol/message.h"
#include "protocol/player_messages.h"

namespace halvane {

namespace {

// The message M under `code`, refused when M does not travel under it.
template <class M>
M WithCode(int16_t code, const char* builder) {
  // Checked before the message is built, so a wrong code throws and no packet is made; the builder
  // name in the text tells which caller passed it.
  if (!IsCodeOf<M>(code)) throw std::invalid_argument(std::string(builder) + ": wrong command");
  M message;
  message.Code = code;
  return message;
}

}  // namespace

std::vector<uint8_t> VoicePayload(std::span<const TVoiceTarget> targets,
                                  std::span<const uint8_t> data) {
  TVoiceC2S frame;
  frame.Selector = kVoiceToList;
  frame.Targets.assign(targets.begin(), targets.end());
  frame.Data = data;
  PacketPtr packet = Encode(frame);
  // Drops the fixed VOICEC2S header and copies the rest into an owned vector, because the span
  // points into `packet`, which is released when this function returns.
  const auto payload = packet->Bytes().subspan(kVoiceC2SHeaderSize);
  return {payload.begin(), payload.end()};
}

PacketPtr TextMessageRequest(uint32_t me, const std::string& text, int32_t channel,
                             uint32_t value) {
  // The aggregate's field order is text, value, channel, which differs from this function's
  // parameter order.
  return Encode(TSendTextMessage{text, value, channel}, me);
}

PacketPtr CreateChannelRequest(uint32_t me, const TChannelInfo& channel,
                               const std::string& password) {
  return Encode(TCreateChannel{channel, password}, me);
}

PacketPtr DeleteChannelRequest(uint32_t me, uint32_t channel) {
  return Encode(TDeleteChannel{channel}, me);
}

PacketPtr ChannelTextRequest(uint32_t me, int16_t code, uint32_t channel, const std::string& text) {
  TSetChannelText request = WithCode<TSetChannelText>(code, "ChannelTextRequest");
  request.ChannelId = channel;
  request.Text = text;
  return Encode(request, me);
}

PacketPtr ChannelDescriptionRequest(uint32_t me, uint32_t channel, const std::string& text) {
  return Encode(TSetChannelDescription{channel, text}, me);
}

PacketPtr ChannelPasswordRequest(uint32_t me, uint32_t channel, const std::string& password) {
  return Encode(TSetChannelPassword{channel, password}, me);
}

PacketPtr ChannelFlagsRequest(uint32_t me, uint32_t channel, uint16_t flags, uint16_t codec) {
  return Encode(TSetChannelFlags{channel, flags, codec}, me);
}

PacketPtr ChannelValueRequest(uint32_t me, int16_t code, uint32_t channel, uint16_t value) {
  TSetChannelValue request = WithCode<TSetChannelValue>(code, "ChannelValueRequest");
  request.ChannelId = channel;
  request.Value = value;
  return Encode(request, me);
}

PacketPtr SwitchChannelRequest(uint32_t me, uint32_t channel, const std::string& password) {
  return Encode(TSwitchChannel{channel, password}, me);
}

PacketPtr KickRequest(uint32_t me, int16_t code, uint32_t player, const std::string& reason) {
  TKick request = WithCode<TKick>(code, "KickRequest");
  request.PlayerId = player;
  request.Reason = reason;
  return Encode(request, me);
}

PacketPtr PrivilegeRequest(uint32_t me, int16_t code, uint32_t player, uint8_t action,
                           uint8_t bit) {
  TSetPrivilege request = WithCode<TSetPrivilege>(code, "PrivilegeRequest");
  request.PlayerId = player;
  request.Action = action;
  request.Bit = bit;
  return Encode(request, me);
}

PacketPtr RegisterSelfRequest(uint32_t me, const std::string& login, const std::string& password) {
  return Encode(TRegisterSelf{login, password}, me);
}

PacketPtr ServerInfoRequest(uint32_t me) {
  // GetServerInfo carries no body, only the code in the header.
  return Encode(THeaderOnly{proto::kGetServerInfo}, me);
}

PacketPtr CreateAccountRequest(uint32_t me, const std::string& login, const std::string& password,
                               bool server_admin) {
  return Encode(TCreateAccount{login, password, server_admin}, me);
}

}  // namespace halvane
