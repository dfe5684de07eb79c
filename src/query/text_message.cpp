/*
 * Converts a TTextMessage to and from its fixed-size command packet, writing and reading each
 * field at a fixed offset after the command header.
 */
#include "query/text_message.h"

#include "common/little_endian.h"
#include "common/packets.h"
#include "common/voice_protocol.h"
#include "common/wire_string.h"

namespace halvane {

namespace {

// The text field starts after the 24-byte header and ends at 280. The 32-bit value fills bytes 280
// to 284. The 30-byte sender field then ends at 314, which is kSize.
constexpr size_t kTextAt = 24;
constexpr size_t kTextMax = 255;
constexpr size_t kValueAt = 280;
constexpr size_t kSenderAt = 284;
constexpr size_t kSenderMax = 29;

}  // namespace

PacketPtr TTextMessage::Encode() const {
  PacketPtr packet =
      NewCommand(static_cast<uint16_t>(proto::kTextMessage), ConnectionId, PlayerId, kSize);
  uint8_t* p = packet->Data();
  WriteWireString(p, kTextAt, kTextMax, Text);
  PutU32(p, kValueAt, Value);
  WriteWireString(p, kSenderAt, kSenderMax, Sender);
  return packet;
}

std::optional<TTextMessage> TTextMessage::Decode(const TPacket& packet) {
  // A packet shorter than kSize is refused before any field is read, so every fixed offset below
  // stays inside it.
  if (!IsCommand(packet) || packet.Size() < kSize) return std::nullopt;
  const uint8_t* p = packet.Data();
  // Byte 2 holds the command type. A command of another type is not this message.
  if (GetI16(p, 2) != proto::kTextMessage) return std::nullopt;
  TTextMessage message;
  message.ConnectionId = GetU32(p, 4);
  message.PlayerId = GetU32(p, 8);
  message.Text = ReadWireString(p, kTextAt, kTextMax);
  message.Value = GetU32(p, kValueAt);
  message.Sender = ReadWireString(p, kSenderAt, kSenderMax);
  return message;
}

}  // namespace halvane
