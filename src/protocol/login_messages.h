#pragma once
// The messages of joining and leaving a server: JoinServer and the lists it
// is answered with, the commands that carry nothing but their header, and
// the player's arrival and departure. See message.h for Encode and Decode.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "protocol/codes.h"
#include "protocol/wire_entries.h"

namespace halvane {

// Logout (300), GetServerInfo (405), LoginEnd (8), AccountCreated (311):
// the header alone.
struct THeaderOnly {
  static constexpr size_t kSize = 24;
  static constexpr bool Carries(int16_t code) {
    return code == proto::kLogout || code == proto::kGetServerInfo || code == proto::kLoginEnd ||
           code == proto::kAccountCreated;
  }

  int16_t Code = 0;

  template <class Self, class F>
  static void Layout(Self&, F&) {}
};

// 5, client to server: byte 24 is not read.
struct TJoinServer {
  static constexpr int16_t kCode = proto::kJoinServer;
  static constexpr size_t kSize = 116;

  uint8_t JoinMode = 0;  // 1 asks for the join mode
  std::string Channel;   // empty: the default channel
  std::string Subchannel;
  std::string Password;

  template <class Self, class F>
  static void Layout(Self& m, F& f) {
    f.U8(25, m.JoinMode);
    f.Str(26, 29, m.Channel);
    f.Str(56, 29, m.Subchannel);
    f.Str(86, 29, m.Password);
  }
};

// 6: up to three channel entries; the list goes out in as many packets as
// it takes.
struct TChannelList {
  static constexpr int16_t kCode = proto::kChannelList;
  static constexpr size_t kSize = 556;
  static constexpr size_t kCapacity = 3;

  std::vector<TChannelInfo> Channels;

  template <class Self, class F>
  static void Layout(Self& m, F& f) {
    f.Entries(24, kCapacity, m.Channels);
  }
};

// PlayerList (7) and VisiblePlayerList (108): up to ten player entries.
struct TPlayerList {
  static constexpr size_t kSize = 488;
  static constexpr size_t kCapacity = 10;
  static constexpr bool Carries(int16_t code) {
    return code == proto::kPlayerList || code == proto::kVisiblePlayerList;
  }

  int16_t Code = proto::kPlayerList;
  std::vector<TPlayerInfo> Players;

  template <class Self, class F>
  static void Layout(Self& m, F& f) {
    f.Entries(24, kCapacity, m.Players);
  }
};

// 100.
struct TPlayerJoined {
  static constexpr int16_t kCode = proto::kPlayerJoined;
  static constexpr size_t kSize = 70;

  TPlayerInfo Player;

  template <class Self, class F>
  static void Layout(Self& m, F& f) {
    f.Entry(24, m.Player);
  }
};

// 101.
struct TPlayerLeft {
  static constexpr int16_t kCode = proto::kPlayerLeft;
  static constexpr size_t kSize = 64;

  uint32_t PlayerId = 0;
  uint16_t Reason = 0;  // proto::kLeft...
  uint32_t By = 0;      // who caused it; 0 the server
  std::string Text;

  template <class Self, class F>
  static void Layout(Self& m, F& f) {
    f.U32(24, m.PlayerId);
    f.U16(28, m.Reason);
    f.U32(30, m.By);
    f.Str(34, 29, m.Text);
  }
};

}  // namespace halvane
