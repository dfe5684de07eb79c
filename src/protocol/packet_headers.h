#pragma once
// The five packet kinds of the voice protocol, their header views and the
// CRC-32 that protects COMMAND and MAINTENANCE packets.
//
// A packet is of a kind when it is at least the kind's header size and its
// first 16-bit word is the kind's magic. Header views read and write the
// fields of a packet in place; asking for the view of a kind the packet is not
// throws EPacket. Callers test the kind first, so that failure means a bug.

#include <cstdint>
#include <stdexcept>
#include <string>

#include "common/little_endian.h"
#include "protocol/codes.h"
#include "protocol/packet.h"

namespace halvane {

class EPacket : public std::runtime_error {
 public:
  explicit EPacket(const std::string& message = "Invalid Packet") : std::runtime_error(message) {}
};

enum class PacketKind : uint8_t { None, Command, Ack, VoiceC2S, VoiceS2C, Maintenance };

inline constexpr uint16_t kMagicCommand = 0xBEF0;
inline constexpr uint16_t kMagicAck = 0xBEF1;
inline constexpr uint16_t kMagicVoiceC2S = 0xBEF2;
inline constexpr uint16_t kMagicVoiceS2C = 0xBEF3;
inline constexpr uint16_t kMagicMaintenance = 0xBEF4;

inline constexpr size_t kCommandHeaderSize = 24;
inline constexpr size_t kAckSize = 16;
inline constexpr size_t kVoiceC2SHeaderSize = 16;
inline constexpr size_t kVoiceS2CHeaderSize = 22;
inline constexpr size_t kMaintenanceHeaderSize = 20;

// Maintenance types.
inline constexpr uint16_t kMaintPing = 1;
inline constexpr uint16_t kMaintPingReply = 2;
inline constexpr uint16_t kMaintLoginRequest = 3;
inline constexpr uint16_t kMaintLoginReply = 4;

// The command that completes a login once the client has acknowledged it.
inline constexpr uint16_t kCommandLoginEnd = proto::kLoginEnd;

bool IsCommand(const TPacket& packet);
bool IsAck(const TPacket& packet);
bool IsVoiceC2S(const TPacket& packet);
bool IsVoiceS2C(const TPacket& packet);
bool IsMaintenance(const TPacket& packet);
PacketKind KindOf(const TPacket& packet);

// u32 at byte 8 / byte 4 of a packet of any kind; EPacket "Invalid Packet" otherwise.
uint32_t PlayerId(const TPacket& packet);
uint32_t ConnectionId(const TPacket& packet);
// Writes both ids of a packet of any kind (a receiver's, before sending);
// EPacket "Invalid Packet" for a packet of no kind.
void AddressTo(TPacket& packet, uint32_t connection_id, uint32_t player_id);

// The code of a COMMAND read as signed (an error reply carries a negative
// one); 0 for a packet of another kind.
int16_t CommandCode(const TPacket& packet);
// The type of a MAINTENANCE packet; 0 for a packet of another kind.
uint16_t MaintenanceType(const TPacket& packet);

// Checksum of COMMAND and MAINTENANCE packets; no-op / true for the other kinds;
// EPacket "Invalid Packet" for a packet of no kind.
void SetChecksum(TPacket& packet);
bool CheckChecksum(TPacket& packet);
// Of a kind, and for the two protected kinds with a correct checksum.
bool IsValid(TPacket& packet);

namespace detail {
// Shared base of the header views: a pointer to the packet's bytes.
class HeaderView {
 protected:
  explicit HeaderView(TPacket& packet) : p_(packet.Data()) {}
  uint8_t u8(size_t off) const { return p_[off]; }
  uint16_t u16(size_t off) const { return GetU16(p_, off); }
  uint32_t u32(size_t off) const { return GetU32(p_, off); }
  void set_u8(size_t off, uint8_t v) { p_[off] = v; }
  void set_u16(size_t off, uint16_t v) { PutU16(p_, off, v); }
  void set_u32(size_t off, uint32_t v) { PutU32(p_, off, v); }
  uint8_t* p_;

 public:
  uint16_t Magic() const { return u16(0); }
  uint32_t ConnectionId() const { return u32(4); }
  void SetConnectionId(uint32_t v) { set_u32(4, v); }
  uint32_t PlayerId() const { return u32(8); }
  void SetPlayerId(uint32_t v) { set_u32(8, v); }
};
}  // namespace detail

class TCommandView : public detail::HeaderView {
 public:
  explicit TCommandView(TPacket& packet);
  uint16_t Code() const { return u16(2); }
  void SetCode(uint16_t v) { set_u16(2, v); }
  uint32_t Sequence() const { return u32(12); }
  void SetSequence(uint32_t v) { set_u32(12, v); }
  uint16_t ResendCount() const { return u16(16); }
  void SetResendCount(uint16_t v) { set_u16(16, v); }
  uint16_t Reserved() const { return u16(18); }
  uint32_t Checksum() const { return u32(20); }
  void SetChecksumField(uint32_t v) { set_u32(20, v); }
};

class TAckView : public detail::HeaderView {
 public:
  explicit TAckView(TPacket& packet);
  uint16_t ResendCount() const { return u16(2); }
  void SetResendCount(uint16_t v) { set_u16(2, v); }
  uint32_t Sequence() const { return u32(12); }
  void SetSequence(uint32_t v) { set_u32(12, v); }
};

namespace detail {
// The fields both voice kinds share.
class VoiceHeaderView : public HeaderView {
 protected:
  using HeaderView::HeaderView;

 public:
  uint8_t Selector() const { return u8(2); }
  void SetSelector(uint8_t v) { set_u8(2, v); }
  uint8_t AttributeByte() const { return u8(3); }
  void SetAttributeByte(uint8_t v) { set_u8(3, v); }
  uint16_t VoiceSequence() const { return u16(12); }
  void SetVoiceSequence(uint16_t v) { set_u16(12, v); }
  uint16_t AttributeWord() const { return u16(14); }
  void SetAttributeWord(uint16_t v) { set_u16(14, v); }
};
}  // namespace detail

// The fields both voice kinds share, of a packet of either kind.
class TVoiceView : public detail::VoiceHeaderView {
 public:
  explicit TVoiceView(TPacket& packet);
};

class TVoiceC2SView : public detail::VoiceHeaderView {
 public:
  explicit TVoiceC2SView(TPacket& packet);
};

class TVoiceS2CView : public detail::VoiceHeaderView {
 public:
  explicit TVoiceS2CView(TPacket& packet);
  uint32_t SpeakerId() const { return u32(16); }
  void SetSpeakerId(uint32_t v) { set_u32(16, v); }
  uint16_t SpeakerSequence() const { return u16(20); }
  void SetSpeakerSequence(uint16_t v) { set_u16(20, v); }
};

class TMaintenanceView : public detail::HeaderView {
 public:
  explicit TMaintenanceView(TPacket& packet);
  uint16_t Type() const { return u16(2); }
  void SetType(uint16_t v) { set_u16(2, v); }
  uint32_t Sequence() const { return u32(12); }
  void SetSequence(uint32_t v) { set_u32(12, v); }
  uint32_t Checksum() const { return u32(16); }
  void SetChecksumField(uint32_t v) { set_u32(16, v); }
};

// A zero-filled packet of `size` bytes (at least the kind's header) with the
// kind's magic written; the rest is the builder's.
PacketPtr NewPacket(PacketKind kind, size_t size);
// The same with the code or type and the two ids written.
PacketPtr NewCommand(uint16_t code, uint32_t connection_id, uint32_t player_id, size_t size);
PacketPtr NewMaintenance(uint16_t type, uint32_t connection_id, uint32_t player_id, size_t size);

}  // namespace halvane
