#pragma once
// The two records that several voice messages carry, in their wire form: the
// 46-byte player entry and the 176-byte channel entry. Both ends of the
// protocol read and write them through these layouts, so each exists once.

#include <cstddef>
#include <cstdint>
#include <string>

namespace halvane {

struct TChannelInfo {
  static constexpr size_t kSize = 176;

  uint32_t Id = 0;
  uint16_t Flags = 0;
  uint16_t Codec = 0;
  int32_t Parent = -1;
  std::string Name;
  std::string Topic;
  std::string Description;
  uint16_t Order = 0;
  uint16_t MaxUsers = 0;

  template <class Self, class F>
  static void Layout(Self& c, F& f) {
    f.U32(0, c.Id);
    f.U16(4, c.Flags);
    f.U16(6, c.Codec);
    f.I32(8, c.Parent);
    f.Str(12, 29, c.Name);
    f.Str(42, 29, c.Topic);
    f.Str(72, 99, c.Description);
    f.U16(172, c.Order);
    f.U16(174, c.MaxUsers);
  }
};

struct TPlayerInfo {
  static constexpr size_t kSize = 46;

  uint32_t Id = 0;
  uint32_t ChannelId = 0;
  uint16_t ChannelPrivileges = 0;
  uint16_t PlayerPrivileges = 0;
  uint32_t Flags = 0;
  std::string NickName;

  template <class Self, class F>
  static void Layout(Self& p, F& f) {
    f.U32(0, p.Id);
    f.U32(4, p.ChannelId);
    f.U16(8, p.ChannelPrivileges);
    f.U16(10, p.PlayerPrivileges);
    f.U32(12, p.Flags);
    f.Str(16, 29, p.NickName);
  }
};

// An entry at `offset` of a buffer that holds it whole.
TChannelInfo ReadChannelEntry(const uint8_t* base, size_t offset);
void WriteChannelEntry(uint8_t* base, size_t offset, const TChannelInfo& channel);
TPlayerInfo ReadPlayerEntry(const uint8_t* base, size_t offset);
void WritePlayerEntry(uint8_t* base, size_t offset, const TPlayerInfo& player);

}  // namespace halvane
