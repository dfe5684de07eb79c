#pragma once
// TTextMessage: the text message command (130) a player receives.
//
// 314 bytes: the 24-byte COMMAND header (the transport fills sequence,
// resend count and checksum), the text in a 256-byte field (at most 255
// characters; longer text is cut), a 32-bit value, and the sender's name in a
// 30-byte field (at most 29 characters).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "common/packet.h"

namespace halvane {

struct TTextMessage {
  static constexpr size_t kSize = 314;

  uint32_t ConnectionId = 0;
  uint32_t PlayerId = 0;
  std::string Text;
  uint32_t Value = 0;
  std::string Sender;

  PacketPtr Encode() const;
  // nullopt for a packet that is no text message of full size.
  static std::optional<TTextMessage> Decode(const TPacket& packet);
};

}  // namespace halvane
