#include "protocol/wire_entries.h"

#include "common/little_endian.h"
#include "protocol/wire_string.h"

namespace halvane {

TChannelInfo ReadChannelEntry(const uint8_t* p, size_t o) {
  TChannelInfo c;
  c.Id = GetU32(p, o);
  c.Flags = GetU16(p, o + 4);
  c.Codec = GetU16(p, o + 6);
  c.Parent = GetI32(p, o + 8);
  c.Name = ReadWireString(p, o + 12, 29);
  c.Topic = ReadWireString(p, o + 42, 29);
  c.Description = ReadWireString(p, o + 72, 99);
  c.Order = GetU16(p, o + 172);
  c.MaxUsers = GetU16(p, o + 174);
  return c;
}

void WriteChannelEntry(uint8_t* p, size_t o, const TChannelInfo& c) {
  PutU32(p, o, c.Id);
  PutU16(p, o + 4, c.Flags);
  PutU16(p, o + 6, c.Codec);
  PutI32(p, o + 8, c.Parent);
  WriteWireString(p, o + 12, 29, c.Name);
  WriteWireString(p, o + 42, 29, c.Topic);
  WriteWireString(p, o + 72, 99, c.Description);
  PutU16(p, o + 172, c.Order);
  PutU16(p, o + 174, c.MaxUsers);
}

TPlayerInfo ReadPlayerEntry(const uint8_t* p, size_t o) {
  TPlayerInfo player;
  player.Id = GetU32(p, o);
  player.ChannelId = GetU32(p, o + 4);
  player.ChannelPrivileges = GetU16(p, o + 8);
  player.PlayerPrivileges = GetU16(p, o + 10);
  player.Flags = GetU32(p, o + 12);
  player.NickName = ReadWireString(p, o + 16, 29);
  return player;
}

void WritePlayerEntry(uint8_t* p, size_t o, const TPlayerInfo& player) {
  PutU32(p, o, player.Id);
  PutU32(p, o + 4, player.ChannelId);
  PutU16(p, o + 8, player.ChannelPrivileges);
  PutU16(p, o + 10, player.PlayerPrivileges);
  PutU32(p, o + 12, player.Flags);
  WriteWireString(p, o + 16, 29, player.NickName);
}

}  // namespace halvane
