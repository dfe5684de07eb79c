#include "protocol/packet_headers.h"

#include "common/crc.h"

namespace halvane {

namespace {

bool HasKind(const TPacket& packet, uint16_t magic, size_t header_size) {
  return packet.Size() >= header_size && GetU16(packet.Data(), 0) == magic;
}

// Offset of the checksum field, or 0 for the kinds without one.
size_t ChecksumOffset(const TPacket& packet) {
  if (IsCommand(packet)) return 20;
  if (IsMaintenance(packet)) return 16;
  if (IsAck(packet) || IsVoiceC2S(packet) || IsVoiceS2C(packet)) return 0;
  throw EPacket("Invalid Packet");
}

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
  uint32_t crc = CrcWithZeroedField(packet, offset);
  PutU32(packet.Data(), offset, stored);
  return crc == stored;
}

bool IsValid(TPacket& packet) {
  if (IsCommand(packet) || IsMaintenance(packet)) return CheckChecksum(packet);
  return IsAck(packet) || IsVoiceC2S(packet) || IsVoiceS2C(packet);
}

TCommandView::TCommandView(TPacket& packet) : HeaderView(packet) {
  if (!IsCommand(packet)) throw EPacket("Udp packet is not a COMMAND packet");
}

TAckView::TAckView(TPacket& packet) : HeaderView(packet) {
  if (!IsAck(packet)) throw EPacket("Udp packet is not a ACK packet");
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

PacketPtr NewCommand(uint16_t code, uint32_t connection_id, uint32_t player_id, size_t size) {
  auto packet = std::make_unique<TPacket>(size < kCommandHeaderSize ? kCommandHeaderSize : size);
  uint8_t* p = packet->Data();
  PutU16(p, 0, kMagicCommand);
  PutU16(p, 2, code);
  PutU32(p, 4, connection_id);
  PutU32(p, 8, player_id);
  return packet;
}

PacketPtr NewMaintenance(uint16_t type, uint32_t connection_id, uint32_t player_id, size_t size) {
  auto packet =
      std::make_unique<TPacket>(size < kMaintenanceHeaderSize ? kMaintenanceHeaderSize : size);
  uint8_t* p = packet->Data();
  PutU16(p, 0, kMagicMaintenance);
  PutU16(p, 2, type);
  PutU32(p, 4, connection_id);
  PutU32(p, 8, player_id);
  return packet;
}

}  // namespace halvane
