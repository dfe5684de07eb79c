/*
 * Bodies of the player, account, information and text commands and notifications, each a struct of
 * fields with its datagram size and one Layout that TLayoutWriter and TLayoutReader both walk.
 * Offsets count from the datagram's first byte, so every body starts at 24, behind the COMMAND
 * header. A Str(at, n) field takes n + 1 bytes, the length prefix and n characters, and the last
 * field's end is kSize. A struct answers one code through kCode, or several through Carries with
 * the actual one kept in Code. Read from fewer bytes, fields that do not lie wholly inside them
 * keep their defaults.
 */
#pragma once
// The commands about players, accounts, information and text (301 to 430)
// and the notifications about players (102 to 107, 130, 404, 406). See
// message.h for Encode and Decode.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "protocol/codes.h"

namespace halvane {

// KickFromServer (301) and KickFromChannel (302).
struct TKick {
  // Reason is a Str(28, 29) spanning bytes 28 to 57, so 58 bytes end the datagram right behind it.
  static constexpr size_t kSize = 58;
  // Either kick code selects this body. Code holds which one, and Layout lists no field for it,
  // since the code word is the header's at byte 2.
  static constexpr bool Carries(int16_t code) {
    return code == proto::kKickFromServer || code == proto::kKickFromChannel;
  }

  int16_t Code = proto::kKickFromServer;
  uint32_t PlayerId = 0;
  std::string Reason;

  template <class Self, class F>
  static void Layout(Self& m, F& f) {
    f.U32(24, m.PlayerId);
    f.Str(28, 29, m.Reason);
  }
};

// 303.
struct TSwitchChannel {
  static constexpr int16_t kCode = proto::kSwitchChannel;
  // Password at 28 takes 30 bytes, to 57, so 58 ends right behind it, the same body shape as
  // TKick.
  static constexpr size_t kSize = 58;

  uint32_t ChannelId = 0;
  std::string Password;

  template <class Self, class F>
  static void Layout(Self& m, F& f) {
    f.U32(24, m.ChannelId);
    f.Str(28, 29, m.Password);
  }
};

// 304: the player's new flags.
struct TSetPlayerFlags {
  static constexpr int16_t kCode = proto::kSetPlayerFlags;
  // One u32 at 24 to 27 gives the 28 bytes.
  static constexpr size_t kSize = 28;

  uint32_t Flags = 0;

  template <class Self, class F>
  static void Layout(Self& m, F& f) {
    f.U32(24, m.Flags);
  }
};

// 305.
struct TRequestVoice {
  static constexpr int16_t kCode = proto::kRequestVoice;
  // Text at 24 takes 30 bytes, to 53, hence 54.
  static constexpr size_t kSize = 54;

  std::string Text;

  template <class Self, class F>
  static void Layout(Self& m, F& f) {
    f.Str(24, 29, m.Text);
  }
};

// SetChannelPrivilege (306) and SetPlayerPrivilege (307).
struct TSetPrivilege {
  static constexpr size_t kSize = 30;
  // Either privilege code selects this body; Code holds which one and stays out of Layout, like
  // TKick's.
  static constexpr bool Carries(int16_t code) {
    return code == proto::kSetChannelPrivilege || code == proto::kSetPlayerPrivilege;
  }

  int16_t Code = proto::kSetChannelPrivilege;
  uint32_t PlayerId = 0;
  uint8_t Action = 0;  // proto::kGrantedByPlayer or proto::kRevokedByPlayer
  uint8_t Bit = 0;     // the bit number of the privilege

  template <class Self, class F>
  static void Layout(Self& m, F& f) {
    // Two single bytes at 28 and 29 follow the u32, so the body ends at 30.
    f.U32(24, m.PlayerId);
    f.U8(28, m.Action);
    f.U8(29, m.Bit);
  }
};

// 308.
struct TRegisterSelf {
  static constexpr int16_t kCode = proto::kRegisterSelf;
  static constexpr size_t kSize = 84;

  std::string LogInName;
  std::string Password;

  template <class Self, class F>
  static void Layout(Self& m, F& f) {
    f.Str(24, 29, m.LogInName);
    // The password starts at 54, right where the login name's 30 bytes, 24 to 53, end.
    f.Str(54, 29, m.Password);
  }
};

// 310.
struct TCreateAccount {
  static constexpr int16_t kCode = proto::kCreateAccount;
  static constexpr size_t kSize = 85;

  std::string LogInName;
  std::string Password;
  bool ServerAdmin = false;

  template <class Self, class F>
  static void Layout(Self& m, F& f) {
    f.Str(24, 29, m.LogInName);
    f.Str(54, 29, m.Password);
    // The admin flag is the one byte at 84, behind the password, giving 85. It is written as 1 or
    // 0 and read as true for any nonzero byte.
    f.Flag(84, m.ServerAdmin);
  }
};

// 400.
struct TGetPlayerInfo {
  static constexpr int16_t kCode = proto::kGetPlayerInfo;
  static constexpr size_t kSize = 28;

  uint32_t PlayerId = 0;

  template <class Self, class F>
  static void Layout(Self& m, F& f) {
    f.U32(24, m.PlayerId);
  }
};

// 430. A negative target sends the text to every player.
struct TSendTextMessage {
  static constexpr int16_t kCode = proto::kSendTextMessage;
  static constexpr size_t kSize = 288;

  std::string Text;
  uint32_t Value = 0;  // relayed unchanged
  // Defaults to -1, so a message built without a target goes to every player.
  int32_t Target = -1;

  template <class Self, class F>
  static void Layout(Self& m, F& f) {
    // Text takes 256 bytes, 24 to 279. Value and Target follow at 280 and 284, ending at 288.
    f.Str(24, 255, m.Text);
    f.U32(280, m.Value);
    f.I32(284, m.Target);
  }
};

// 102.
struct TPlayerKickedFromChannel {
  static constexpr int16_t kCode = proto::kPlayerKickedFromChannel;
  static constexpr size_t kSize = 68;

  uint32_t PlayerId = 0;
  uint32_t OldChannelId = 0;
  uint32_t NewChannelId = 0;
  uint16_t ChannelPrivileges = 0;  // the player's new ones
  std::string Reason;

  template <class Self, class F>
  static void Layout(Self& m, F& f) {
    f.U32(24, m.PlayerId);
    f.U32(28, m.OldChannelId);
    f.U32(32, m.NewChannelId);
    f.U16(36, m.ChannelPrivileges);
    // Reason takes 30 bytes from 38, ending at 67, hence 68.
    f.Str(38, 29, m.Reason);
  }
};

// 103.
struct TPlayerSwitchedChannel {
  static constexpr int16_t kCode = proto::kPlayerSwitchedChannel;
  // The same four fields as TPlayerKickedFromChannel without the reason, so the body ends at 38
  // right behind the u16 at 36.
  static constexpr size_t kSize = 38;

  uint32_t PlayerId = 0;
  uint32_t OldChannelId = 0;
  uint32_t NewChannelId = 0;
  uint16_t ChannelPrivileges = 0;

  template <class Self, class F>
  static void Layout(Self& m, F& f) {
    f.U32(24, m.PlayerId);
    f.U32(28, m.OldChannelId);
    f.U32(32, m.NewChannelId);
    f.U16(36, m.ChannelPrivileges);
  }
};

// 104.
struct TPlayerFlagsChanged {
  static constexpr int16_t kCode = proto::kPlayerFlagsChanged;
  static constexpr size_t kSize = 32;

  uint32_t PlayerId = 0;
  uint32_t Flags = 0;

  template <class Self, class F>
  static void Layout(Self& m, F& f) {
    f.U32(24, m.PlayerId);
    f.U32(28, m.Flags);
  }
};

// 105.
struct TVoiceRequest {
  static constexpr int16_t kCode = proto::kVoiceRequest;
  static constexpr size_t kSize = 58;

  uint32_t PlayerId = 0;
  std::string Text;

  template <class Self, class F>
  static void Layout(Self& m, F& f) {
    f.U32(24, m.PlayerId);
    // Text follows the u32 and spans 28 to 57, hence 58.
    f.Str(28, 29, m.Text);
  }
};

// ChannelPrivilegeChanged (106) and PlayerPrivilegeChanged (107).
struct TPrivilegeChanged {
  static constexpr size_t kSize = 34;
  static constexpr bool Carries(int16_t code) {
    // Either privilege-changed code selects this body; Code holds which one and Layout leaves it
    // to the header.
    return code == proto::kChannelPrivilegeChanged || code == proto::kPlayerPrivilegeChanged;
  }

  int16_t Code = proto::kChannelPrivilegeChanged;
  uint32_t PlayerId = 0;
  uint8_t Action = 0;  // proto::kGrantedBy... / kRevokedBy...
  uint8_t Bit = 0;
  uint32_t By = 0;

  template <class Self, class F>
  static void Layout(Self& m, F& f) {
    f.U32(24, m.PlayerId);
    f.U8(28, m.Action);
    f.U8(29, m.Bit);
    // By starts at 30, right behind the two single bytes, so the body ends at 34.
    f.U32(30, m.By);
  }
};

// 130.
struct TTextMessage {
  static constexpr int16_t kCode = proto::kTextMessage;
  static constexpr size_t kSize = 314;

  std::string Text;
  uint32_t Value = 0;
  std::string Sender;  // the sending player's nick, or "SERVER"

  template <class Self, class F>
  static void Layout(Self& m, F& f) {
    f.Str(24, 255, m.Text);
    f.U32(280, m.Value);
    // Sender at 284 takes 30 bytes after the same Text and Value as TSendTextMessage, ending at
    // 314.
    f.Str(284, 29, m.Sender);
  }
};

// 404, the answer to GetPlayerInfo. Times in whole seconds, the packet loss
// in hundredths of a percent, the counters of the player's connection.
struct TPlayerInfoReply {
  static constexpr int16_t kCode = proto::kPlayerInfo;
  static constexpr size_t kSize = 164;

  uint32_t PlayerId = 0;
  uint32_t SecondsOnline = 0;
  uint16_t PacketLoss = 0;
  uint16_t AveragePing = 0;  // ms
  uint32_t SecondsIdle = 0;
  std::array<uint16_t, 4> ClientVersion{};
  uint32_t PacketsSent = 0;
  uint32_t BytesSent = 0;
  uint32_t PacketsReceived = 0;
  uint32_t BytesReceived = 0;
  std::string PeerIP;  // for server administrators only
  uint16_t PeerPort = 0;
  std::string LogInName;
  uint32_t ChannelId = 0;
  uint16_t ChannelPrivileges = 0;
  uint16_t PlayerPrivileges = 0;
  std::string ClientPlatform;

  template <class Self, class F>
  static void Layout(Self& m, F& f) {
    f.U32(24, m.PlayerId);
    f.U32(28, m.SecondsOnline);
    f.U16(32, m.PacketLoss);
    f.U16(34, m.AveragePing);
    f.U32(36, m.SecondsIdle);
    // Four u16 at 40, 42, 44 and 46 fill the eight bytes up to PacketsSent at 48.
    for (size_t i = 0; i < 4; ++i) f.U16(40 + 2 * i, m.ClientVersion[i]);
    f.U32(48, m.PacketsSent);
    f.U32(52, m.BytesSent);
    f.U32(56, m.PacketsReceived);
    f.U32(60, m.BytesReceived);
    f.Str(64, 29, m.PeerIP);
    // PeerIP spans 64 to 93, so the port follows at 94.
    f.U16(94, m.PeerPort);
    f.Str(96, 29, m.LogInName);
    f.U32(126, m.ChannelId);
    f.U16(130, m.ChannelPrivileges);
    f.U16(132, m.PlayerPrivileges);
    // The platform at 134 ends at 163, the last of the 164 bytes.
    f.Str(134, 29, m.ClientPlatform);
  }
};

// 406, the answer to GetServerInfo: the packet buffer's totals.
struct TServerInfoReply {
  static constexpr int16_t kCode = proto::kServerInfo;
  static constexpr size_t kSize = 56;

  uint32_t SecondsRunning = 0;
  std::array<uint16_t, 4> Version{};
  uint16_t ServerType = 0;
  uint16_t ServerFlags = 0;
  uint32_t PacketsSent = 0;
  uint32_t BytesSent = 0;
  uint32_t PacketsReceived = 0;
  uint32_t BytesReceived = 0;

  template <class Self, class F>
  static void Layout(Self& m, F& f) {
    f.U32(24, m.SecondsRunning);
    // The four version words fill 28 to 35, so ServerType follows at 36.
    for (size_t i = 0; i < 4; ++i) f.U16(28 + 2 * i, m.Version[i]);
    f.U16(36, m.ServerType);
    f.U16(38, m.ServerFlags);
    f.U32(40, m.PacketsSent);
    f.U32(44, m.BytesSent);
    f.U32(48, m.PacketsReceived);
    f.U32(52, m.BytesReceived);
  }
};

}  // namespace halvane
