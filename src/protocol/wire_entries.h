#pragma once
// The two records that several voice messages carry, in their wire form: the
// 46-byte player entry and the 176-byte channel entry. Both ends of the
// protocol read and write them here, so the layout exists once.
//
// Callers make sure the entry lies inside the buffer.

#include <cstddef>
#include <cstdint>
#include <string>

namespace halvane {

// u32 Id, u16 Flags, u16 Codec, i32 Parent, Name (30), Topic (30),
// Description (100), u16 Order, u16 MaxUsers.
struct TChannelInfo {
  uint32_t Id = 0;
  uint16_t Flags = 0;
  uint16_t Codec = 0;
  int32_t Parent = -1;
  std::string Name;
  std::string Topic;
  std::string Description;
  uint16_t Order = 0;
  uint16_t MaxUsers = 0;
};

// u32 Id, u32 ChannelId, u16 ChannelPrivileges, u16 PlayerPrivileges,
// u32 Flags, NickName (30).
struct TPlayerInfo {
  uint32_t Id = 0;
  uint32_t ChannelId = 0;
  uint16_t ChannelPrivileges = 0;
  uint16_t PlayerPrivileges = 0;
  uint32_t Flags = 0;
  std::string NickName;
};

TChannelInfo ReadChannelEntry(const uint8_t* base, size_t offset);
void WriteChannelEntry(uint8_t* base, size_t offset, const TChannelInfo& channel);
TPlayerInfo ReadPlayerEntry(const uint8_t* base, size_t offset);
void WritePlayerEntry(uint8_t* base, size_t offset, const TPlayerInfo& player);

}  // namespace halvane
