#pragma once
// The two voice datagrams: VOICEC2S, a frame as a client sends it, and
// VOICES2C, the frame as the server relays it to one listener. Neither is
// acknowledged; the voice data is never decoded, only carried.
//
// A decoded frame's Data is a view into the packet it was decoded from:
// valid as long as that packet lives and is not changed.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "protocol/message.h"
#include "protocol/packet.h"

namespace halvane {

// Selectors, byte 2 of a VOICEC2S.
inline constexpr uint8_t kVoiceToChannel = 0;
inline constexpr uint8_t kVoiceToList = 1;
inline constexpr uint8_t kVoiceToParentChannel = 2;

// The kinds of target list entries.
inline constexpr uint8_t kTargetChannel = 0;
inline constexpr uint8_t kTargetPlayer = 1;
// At most this many entries fit the u8 count of a target list.
inline constexpr size_t kMaxVoiceTargets = 255;

struct TVoiceTarget {
  uint8_t Kind = kTargetChannel;
  uint32_t Id = 0;  // a channel's Id or a player's PlayerId

  bool operator==(const TVoiceTarget&) const = default;
};

// A frame of selector 1 carries its target list right behind the header:
// u8 count, then per entry u8 kind and u32 id; the voice data follows the
// last entry. Encode writes a list only when Targets is not empty, so a
// payload that already holds one goes out as it is.
struct TVoiceC2S {
  uint8_t Selector = kVoiceToChannel;
  uint8_t AttributeByte = 0;
  uint16_t AttributeWord = 0;
  uint16_t Sequence = 0;  // the connection's; the transport sets it when sending
  uint32_t PlayerId = 0;  // the speaker
  std::vector<TVoiceTarget> Targets;
  std::span<const uint8_t> Data;
};

struct TVoiceS2C {
  // The speaker's selector; for a frame relayed through a target list, the
  // kind of the entry that reached this listener.
  uint8_t Selector = kVoiceToChannel;
  uint8_t AttributeByte = 0;
  uint16_t AttributeWord = 0;
  uint16_t Sequence = 0;  // the listener connection's; the transport sets it when sending
  uint32_t PlayerId = 0;  // the listener
  uint32_t SpeakerId = 0;
  uint16_t SpeakerSequence = 0;
  std::span<const uint8_t> Data;
};

// Throws std::invalid_argument for more than kMaxVoiceTargets targets.
PacketPtr Encode(const TVoiceC2S& frame);
PacketPtr Encode(const TVoiceS2C& frame);
// A selector-1 frame too short for its count or its entries is
// rrVoiceListOverrun.
template <>
TDecoded<TVoiceC2S> Decode<TVoiceC2S>(const TPacket& packet);
template <>
TDecoded<TVoiceS2C> Decode<TVoiceS2C>(const TPacket& packet);

}  // namespace halvane
