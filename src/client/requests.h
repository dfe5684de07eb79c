#pragma once
// Builders of the client's command requests and of voice payloads, over the
// protocol's codecs.
//
// Each builder answers a COMMAND addressed as player `me`, of the size the
// server reads for its code, ready for TVoiceClient::Send (the transport
// fills the sequence number, connection id and checksum). Text longer than
// its field is cut, as the server would cut it. A builder for two codes
// throws std::invalid_argument for any other.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "client/server_view.h"
#include "protocol/packet.h"
#include "protocol/voice_frames.h"

namespace halvane {

// The payload behind the VOICEC2S header: for a non-empty target list the
// count, the 5-byte entries and then `data`; otherwise `data` alone.
// Throws std::invalid_argument for more than kMaxVoiceTargets targets.
std::vector<uint8_t> VoicePayload(std::span<const TVoiceTarget> targets,
                                  std::span<const uint8_t> data);

// A negative `channel` sends the text to every player.
PacketPtr TextMessageRequest(uint32_t me, const std::string& text, int32_t channel,
                             uint32_t value = 0);
// Id is not sent; Parent -1 makes a top-level channel.
PacketPtr CreateChannelRequest(uint32_t me, const TChannelInfo& channel,
                               const std::string& password);
PacketPtr DeleteChannelRequest(uint32_t me, uint32_t channel);
// SetChannelName (206) or SetChannelTopic (207).
PacketPtr ChannelTextRequest(uint32_t me, int16_t code, uint32_t channel, const std::string& text);
PacketPtr ChannelDescriptionRequest(uint32_t me, uint32_t channel, const std::string& text);
PacketPtr ChannelPasswordRequest(uint32_t me, uint32_t channel, const std::string& password);
PacketPtr ChannelFlagsRequest(uint32_t me, uint32_t channel, uint16_t flags, uint16_t codec);
// SetChannelMaxUsers (210) or SetChannelOrder (212).
PacketPtr ChannelValueRequest(uint32_t me, int16_t code, uint32_t channel, uint16_t value);
PacketPtr SwitchChannelRequest(uint32_t me, uint32_t channel, const std::string& password);
// KickFromServer (301) or KickFromChannel (302).
PacketPtr KickRequest(uint32_t me, int16_t code, uint32_t player, const std::string& reason);
// SetChannelPrivilege (306) or SetPlayerPrivilege (307).
PacketPtr PrivilegeRequest(uint32_t me, int16_t code, uint32_t player, uint8_t action, uint8_t bit);
PacketPtr RegisterSelfRequest(uint32_t me, const std::string& login, const std::string& password);
// GetServerInfo: answered by ServerInfo after every earlier request of the
// connection has been handled, which makes it a barrier for silent ones.
PacketPtr ServerInfoRequest(uint32_t me);
PacketPtr CreateAccountRequest(uint32_t me, const std::string& login, const std::string& password,
                               bool server_admin);

}  // namespace halvane
