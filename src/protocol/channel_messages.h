/*
 * Declares the fixed-size channel commands and notifications as plain structs. Each gives its
 * protocol code, its total byte size and a static Layout that names every field by byte offset and
 * width through the visitor f. All fields start at byte 24 or later, and each kSize is where the
 * last field ends. Structs that serve two codes have no kCode; they carry a Code member and a
 * Carries test instead.
 */
#pragma once
// The commands that create, change and delete channels (201 to 212) and the
// notifications that tell the players (110 to 117, 204). See message.h for
// Encode and Decode.

#include <cstddef>
#include <cstdint>
#include <string>

#include "protocol/codes.h"
#include "protocol/wire_entries.h"

namespace halvane {

// 201. The channel's Id is not sent; Parent -1 asks for a top-level channel.
struct TCreateChannel {
  static constexpr int16_t kCode = proto::kCreateChannel;
  // The size is where the last field ends. Name at 32 and Topic at 62 show that a 29-character
  // string takes 30 bytes. The 99-character Description takes 100 (92 to 191), Password takes 192
  // to 221, Order sits at 222, and MaxUsers at 224 ends at 226.
  static constexpr size_t kSize = 226;

  TChannelInfo Channel;
  std::string Password;

  // Self is a template parameter, so the one field list applies both to a const message and to a
  // mutable one; the calls run in rising offset order.
  template <class Self, class F>
  static void Layout(Self& m, F& f) {
    f.U16(24, m.Channel.Flags);
    f.U16(26, m.Channel.Codec);
    // A signed 32-bit field, so the -1 that asks for a top-level channel can travel.
    f.I32(28, m.Channel.Parent);
    f.Str(32, 29, m.Channel.Name);
    f.Str(62, 29, m.Channel.Topic);
    f.Str(92, 99, m.Channel.Description);
    f.Str(192, 29, m.Password);
    f.U16(222, m.Channel.Order);
    f.U16(224, m.Channel.MaxUsers);
  }
};

// 203.
struct TSetChannelPassword {
  static constexpr int16_t kCode = proto::kSetChannelPassword;
  // 28 plus the 30 bytes of the 29-character password string.
  static constexpr size_t kSize = 58;

  uint32_t ChannelId = 0;
  std::string Password;  // empty: none

  template <class Self, class F>
  static void Layout(Self& m, F& f) {
    f.U32(24, m.ChannelId);
    f.Str(28, 29, m.Password);
  }
};

// 205.
struct TSetChannelFlags {
  static constexpr int16_t kCode = proto::kSetChannelFlags;
  static constexpr size_t kSize = 32;

  uint32_t ChannelId = 0;
  uint16_t Flags = 0;
  uint16_t Codec = 0;

  template <class Self, class F>
  static void Layout(Self& m, F& f) {
    f.U32(24, m.ChannelId);
    f.U16(28, m.Flags);
    f.U16(30, m.Codec);
  }
};

// SetChannelName (206) and SetChannelTopic (207).
struct TSetChannelText {
  static constexpr size_t kSize = 58;
  // True only for the two codes that share this layout; they differ only in what Text means.
  static constexpr bool Carries(int16_t code) {
    return code == proto::kSetChannelName || code == proto::kSetChannelTopic;
  }

  // Layout neither reads nor writes Code. It only records which of the two commands the message
  // is, SetChannelName by default.
  int16_t Code = proto::kSetChannelName;
  uint32_t ChannelId = 0;
  std::string Text;

  template <class Self, class F>
  static void Layout(Self& m, F& f) {
    f.U32(24, m.ChannelId);
    f.Str(28, 29, m.Text);
  }
};

// 208.
struct TSetChannelDescription {
  static constexpr int16_t kCode = proto::kSetChannelDescription;
  // The description string takes 100 bytes, 28 to 127.
  static constexpr size_t kSize = 128;

  uint32_t ChannelId = 0;
  std::string Description;

  template <class Self, class F>
  static void Layout(Self& m, F& f) {
    f.U32(24, m.ChannelId);
    f.Str(28, 99, m.Description);
  }
};

// 209.
struct TDeleteChannel {
  static constexpr int16_t kCode = proto::kDeleteChannelCmd;
  static constexpr size_t kSize = 28;

  uint32_t ChannelId = 0;

  template <class Self, class F>
  static void Layout(Self& m, F& f) {
    f.U32(24, m.ChannelId);
  }
};

// SetChannelMaxUsers (210) and SetChannelOrder (212).
struct TSetChannelValue {
  static constexpr size_t kSize = 30;
  static constexpr bool Carries(int16_t code) {
    return code == proto::kSetChannelMaxUsers || code == proto::kSetChannelOrder;
  }

  int16_t Code = proto::kSetChannelMaxUsers;
  uint32_t ChannelId = 0;
  uint16_t Value = 0;

  template <class Self, class F>
  static void Layout(Self& m, F& f) {
    f.U32(24, m.ChannelId);
    f.U16(28, m.Value);
  }
};

// 211: the whole channel entry (its Parent is not used) and the password.
struct TSetChannel {
  static constexpr int16_t kCode = proto::kSetChannel;
  // The channel entry laid out by Entry runs from 24 to 199, since Password starts at 200; 200
  // plus 30 bytes of password gives 230.
  static constexpr size_t kSize = 230;

  TChannelInfo Channel;
  std::string Password;

  template <class Self, class F>
  static void Layout(Self& m, F& f) {
    f.Entry(24, m.Channel);
    f.Str(200, 29, m.Password);
  }
};

// 110, to all players.
struct TChannelCreated {
  static constexpr int16_t kCode = proto::kChannelCreated;
  // The same 176-byte channel entry as in SetChannel, then the 4-byte By field at 200, ending at
  // 204.
  static constexpr size_t kSize = 204;

  TChannelInfo Channel;
  uint32_t By = 0;

  template <class Self, class F>
  static void Layout(Self& m, F& f) {
    f.Entry(24, m.Channel);
    f.U32(200, m.By);
  }
};

// ChannelNameChanged (111) and ChannelTopicChanged (112).
struct TChannelTextChanged {
  // By follows the 30-byte text that starts at 28, so it sits at 58 and the message ends at 62.
  static constexpr size_t kSize = 62;
  static constexpr bool Carries(int16_t code) {
    return code == proto::kChannelNameChanged || code == proto::kChannelTopicChanged;
  }

  int16_t Code = proto::kChannelNameChanged;
  uint32_t ChannelId = 0;
  std::string Text;
  uint32_t By = 0;

  template <class Self, class F>
  static void Layout(Self& m, F& f) {
    f.U32(24, m.ChannelId);
    f.Str(28, 29, m.Text);
    f.U32(58, m.By);
  }
};

// 113.
struct TChannelFlagsChanged {
  static constexpr int16_t kCode = proto::kChannelFlagsChanged;
  static constexpr size_t kSize = 36;

  uint32_t ChannelId = 0;
  uint16_t Flags = 0;
  uint16_t Codec = 0;
  uint32_t By = 0;

  template <class Self, class F>
  static void Layout(Self& m, F& f) {
    f.U32(24, m.ChannelId);
    f.U16(28, m.Flags);
    f.U16(30, m.Codec);
    f.U32(32, m.By);
  }
};

// 114.
struct TChannelDescriptionChanged {
  static constexpr int16_t kCode = proto::kChannelDescriptionChanged;
  static constexpr size_t kSize = 132;

  uint32_t ChannelId = 0;
  std::string Description;
  uint32_t By = 0;

  template <class Self, class F>
  static void Layout(Self& m, F& f) {
    f.U32(24, m.ChannelId);
    f.Str(28, 99, m.Description);
    f.U32(128, m.By);
  }
};

// 115, to all players. The id field is 16 bits wide.
struct TChannelDeleted {
  static constexpr int16_t kCode = proto::kChannelDeleted;
  // 24 plus a 2-byte id and a 4-byte By: By starts at 26, not at 28 as in the other notifications.
  static constexpr size_t kSize = 30;

  int16_t ChannelId = 0;
  uint32_t By = 0;

  template <class Self, class F>
  static void Layout(Self& m, F& f) {
    f.I16(24, m.ChannelId);
    f.U32(26, m.By);
  }
};

// ChannelMaxUsersChanged (116) and ChannelOrderChanged (117).
struct TChannelValueChanged {
  // 24 plus 4 bytes of ChannelId, 2 of Value and 4 of By.
  static constexpr size_t kSize = 34;
  static constexpr bool Carries(int16_t code) {
    return code == proto::kChannelMaxUsersChanged || code == proto::kChannelOrderChanged;
  }

  int16_t Code = proto::kChannelMaxUsersChanged;
  uint32_t ChannelId = 0;
  uint16_t Value = 0;
  uint32_t By = 0;

  template <class Self, class F>
  static void Layout(Self& m, F& f) {
    f.U32(24, m.ChannelId);
    f.U16(28, m.Value);
    f.U32(30, m.By);
  }
};

// 204, to the player who set the password.
struct TChannelPasswordSet {
  static constexpr int16_t kCode = proto::kChannelPasswordSet;
  static constexpr size_t kSize = 28;

  uint32_t ChannelId = 0;

  template <class Self, class F>
  static void Layout(Self& m, F& f) {
    f.U32(24, m.ChannelId);
  }
};

}  // namespace halvane
