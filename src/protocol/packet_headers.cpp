/*
 * Sorts datagrams into kinds by the u16 magic at byte 0 together with a minimum size per kind,
 * reads and writes the connection id at byte 4 and the player id at byte 8, and sets and checks
 * the CRC32 that COMMAND packets (field at 20) and MAINTENANCE packets (field at 16) carry. The
 * views' constructors throw EPacket for a packet of the wrong kind. NewCommand and NewMaintenance
 * build outgoing packets through NewPacket, which writes the magic and pads to the header size.
 * Accessors that need a known kind throw for a packet of no kind, while CommandCode and
 * MaintenanceType answer 0 instead.
 */
#include "protocol/packet_headers.h"

#include <algorithm>

#include "common/crc.h"

namespace halvane {

namespace {

// The size is tested first, so the magic is read only from a packet at least as long as that
// kind's header.
bool HasKind(const TPacket& packet, uint16_t magic, size_t header_size) {
  return packet.Size() >= header_size && GetU16(packet.Data(), 0) == magic;
}

// Offset of the checksum field, or 0 for the kinds without one.
size_t ChecksumOffset(const TPacket& packet) {
  // Offset 0 works as "no checksum" because the magic occupies byte 0. Ack and voice packets carry
  // no checksum, and a packet of no known kind throws.
  if (IsCommand(packet)) return 20;
  if (IsMaintenance(packet)) return 16;
  if (IsAck(packet) || IsVoiceC2S(packet) || IsVoiceS2C(packet)) return 0;
  throw EPacket("Invalid Packet");
}

// Zeroes the field in place and hashes the whole datagram, so the CRC covers every byte with its
// own field counted as 0. The caller then writes either the result or the stored value back.
uint32_t CrcWithZeroedField(TPacket& packet, size_t offset) {
  PutU32(packet.Data(), offset, 0);
  return CRC32(packet.Data(), packet.Size());
}

}  // namespace

bool IsCommand(const TPacket& p) {
  return HasKind(p, kMagicCommand, kCommandHeaderSize);
}
bool IsAck(const TPacket& p) {
  return HasKind(p, kMagicAck, kAckSize);
}
bool IsVoiceC2S(const TPacket& p) {
  return HasKind(p, kMagicVoiceC2S, kVoiceC2SHeaderSize);
}
bool IsVoiceS2C(const TPacket& p) {
  return HasKind(p, kMagicVoiceS2C, kVoiceS2CHeaderSize);
}
bool IsMaintenance(const TPacket& p) {
  return HasKind(p, kMagicMaintenance, kMaintenanceHeaderSize);
}

// PacketKind::None is returned when no magic and size pair matches. PlayerId, ConnectionId and
// AddressTo throw for such a packet, since its ids have no defined place.
PacketKind KindOf(const TPacket& p) {
  if (IsCommand(p)) return PacketKind::Command;
  if (IsMaintenance(p)) return PacketKind::Maintenance;
  if (IsAck(p)) return PacketKind::Ack;
  if (IsVoiceC2S(p)) return PacketKind::VoiceC2S;
  if (IsVoiceS2C(p)) return PacketKind::VoiceS2C;
  return PacketKind::None;
}

uint32_t PlayerId(const TPacket& p) {
  if (KindOf(p) == PacketKind::None) throw EPacket("Invalid Packet");
  return GetU32(p.Data(), 8);
}

uint32_t ConnectionId(const TPacket& p) {
  if (KindOf(p) == PacketKind::None) throw EPacket("Invalid Packet");
  return GetU32(p.Data(), 4);
}

void AddressTo(TPacket& p, uint32_t connection_id, uint32_t player_id) {
  if (KindOf(p) == PacketKind::None) throw EPacket("Invalid Packet");
  PutU32(p.Data(), 4, connection_id);
  PutU32(p.Data(), 8, player_id);
}

// A packet that is not a COMMAND answers 0, which is none of the codes in codes.h.
int16_t CommandCode(const TPacket& p) {
  return IsCommand(p) ? GetI16(p.Data(), 2) : 0;
}

uint16_t MaintenanceType(const TPacket& p) {
  return IsMaintenance(p) ? GetU16(p.Data(), 2) : 0;
}

// Call this once the payload is final, since the CRC covers every byte.
void SetChecksum(TPacket& packet) {
  size_t offset = ChecksumOffset(packet);
  if (offset == 0) return;
  uint32_t crc = CrcWithZeroedField(packet, offset);
  PutU32(packet.Data(), offset, crc);
}

bool CheckChecksum(TPacket& packet) {
  size_t offset = ChecksumOffset(packet);
  if (offset == 0) return true;
  uint32_t stored = GetU32(packet.Data(), offset);
  // The stored value is put back after hashing, so checking leaves the packet as received. This is
  // why the packet is taken as non-const.
  uint32_t crc = CrcWithZeroedField(packet, offset);
  PutU32(packet.Data(), offset, stored);
  return crc == stored;
}

bool IsValid(TPacket& packet) {
  // Kinds that carry a checksum must also pass their CRC; every other kind only has to be
  // recognised.
  if (IsCommand(packet) || IsMaintenance(packet)) return CheckChecksum(packet);
  return IsAck(packet) || IsVoiceC2S(packet) || IsVoiceS2C(packet);
}

TCommandView::TCommandView(TPacket& packet) : HeaderView(packet) {
  if (!IsCommand(packet)) throw EPacket("Udp packet is not a COMMAND packet");
}

TAckView::TAckView(TPacket& packet) : HeaderView(packet) {
  if (!IsAck(packet)) throw EPacket("Udp packet is not a ACK packet");
}

TVoiceView::TVoiceView(TPacket& packet) : VoiceHeaderView(packet) {
  if (!IsVoiceC2S(packet) && !IsVoiceS2C(packet)) {
    throw EPacket("Udp packet is not a VOICEC2S or VOICES2C packet");
  }
}

TVoiceC2SView::TVoiceC2SView(TPacket& packet) : VoiceHeaderView(packet) {
  if (!IsVoiceC2S(packet)) throw EPacket("Udp packet is not a VOICEC2S packet");
}

TVoiceS2CView::TVoiceS2CView(TPacket& packet) : VoiceHeaderView(packet) {
  if (!IsVoiceS2C(packet)) throw EPacket("Udp packet is not a VOICES2C packet");
}

TMaintenanceView::TMaintenanceView(TPacket& packet) : HeaderView(packet) {
  if (!IsMaintenance(packet)) throw EPacket("Udp packet is not a MAINTENANCE packet");
}

PacketPtr NewPacket(PacketKind kind, size_t size) {
  struct TKindInfo {
    uint16_t Magic;
    size_t HeaderSize;
  };
  static constexpr TKindInfo kKinds[] = {
      {0, 0},
      {kMagicCommand, kCommandHeaderSize},
      {kMagicAck, kAckSize},
      {kMagicVoiceC2S, kVoiceC2SHeaderSize},
      {kMagicVoiceS2C, kVoiceS2CHeaderSize},
      {kMagicMaintenance, kMaintenanceHeaderSize},
  };
  // The table is indexed by the enumerator value, so row i must describe the kind whose PacketKind
  // value is i.
  const TKindInfo& info = kKinds[static_cast<size_t>(kind)];
  // A size below the header is raised to it: NewCommand with size 0 still gets kCommandHeaderSize
  // zero bytes. None has header size 0 and no magic.
  auto packet = std::make_unique<TPacket>(std::max(size, info.HeaderSize));
  if (kind != PacketKind::None) PutU16(packet->Data(), 0, info.Magic);
  return packet;
}

PacketPtr NewCommand(uint16_t code, uint32_t connection_id, uint32_t player_id, size_t size) {
  PacketPtr packet = NewPacket(PacketKind::Command, size);
  // The view's kind check passes because NewPacket has just written the command magic. Encode
  // passes connection id 0, which the transport fills when it sends.
  TCommandView view(*packet);
  view.SetCode(code);
  view.SetConnectionId(connection_id);
  view.SetPlayerId(player_id);
  return packet;
}

PacketPtr NewMaintenance(uint16_t type, uint32_t connection_id, uint32_t player_id, size_t size) {
  PacketPtr packet = NewPacket(PacketKind::Maintenance, size);
  TMaintenanceView view(*packet);
  view.SetType(type);
  view.SetConnectionId(connection_id);
  view.SetPlayerId(player_id);
  return packet;
}

}  // namespace halvane
