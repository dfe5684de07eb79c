#pragma once
// The payloads of MAINTENANCE packets: the ping reply of the transport and
// the connectionless login exchange. See message.h for Encode and Decode.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "protocol/packet_headers.h"

namespace halvane {

// Type 2: the answer to a ping, echoing the ping's maintenance sequence.
struct TPingReply {
  static constexpr uint16_t kMaintenanceType = kMaintPingReply;
  static constexpr size_t kSize = 24;

  uint32_t PingSequence = 0;

  template <class Self, class F>
  static void Layout(Self& m, F& f) {
    f.U32(20, m.PingSequence);
  }
};

// Type 3, client to server, connection id and player id 0. A request of any
// other size than 180 bytes is read as its first 88: the fields behind them
// stay empty.
struct TLoginRequest {
  static constexpr uint16_t kMaintenanceType = kMaintLoginRequest;
  static constexpr size_t kSize = 180;
  static constexpr size_t kMinSize = 88;
  static constexpr size_t ReadableSize(size_t size) { return size == kSize ? kSize : kMinSize; }

  std::string ClientName;
  std::string ClientPlatform;
  std::array<uint16_t, 4> ClientVersion{};
  bool MakeUnique = false;
  // 1: a registered login has to give the server password as well.
  uint8_t ServerPasswordFlag = 0;
  std::string LogInName;  // empty: anonymous
  // The account password of a registered login, else the server password.
  std::string Password;
  std::string NickName;

  template <class Self, class F>
  static void Layout(Self& m, F& f) {
    f.Str(20, 29, m.ClientName);
    f.Str(50, 29, m.ClientPlatform);
    for (size_t i = 0; i < 4; ++i) f.U16(80 + 2 * i, m.ClientVersion[i]);
    f.Flag(88, m.MakeUnique);
    f.U8(89, m.ServerPasswordFlag);
    f.Str(90, 29, m.LogInName);
    f.Str(120, 29, m.Password);
    f.Str(150, 29, m.NickName);
  }
};

// Type 4, server to client. A refusal decided before the server's details
// are looked at carries only the result and the two ids; the rest is zero,
// as a default-constructed reply encodes.
struct TLoginReply {
  static constexpr uint16_t kMaintenanceType = kMaintLoginReply;
  static constexpr size_t kSize = 372;

  std::string ServerName;
  std::string Platform;
  std::array<uint16_t, 4> Version{};
  int32_t Result = 0;  // 1 accepted, negative refused
  // Bit n set when codec n is allowed.
  uint32_t CodecMask = 0;
  uint16_t ServerType = 0;
  uint16_t ServerFlags = 0;
  uint32_t MaxUsers = 0;
  uint32_t ConnectionId = 0;
  uint32_t PlayerId = 0;
  std::string WelcomeMessage;

  template <class Self, class F>
  static void Layout(Self& m, F& f) {
    f.Str(20, 29, m.ServerName);
    f.Str(50, 29, m.Platform);
    for (size_t i = 0; i < 4; ++i) f.U16(80 + 2 * i, m.Version[i]);
    f.I32(88, m.Result);
    f.U32(92, m.CodecMask);
    // 96: u32, always 0.
    f.U16(100, m.ServerType);
    f.U16(102, m.ServerFlags);
    f.U32(104, m.MaxUsers);
    f.U32(108, m.ConnectionId);
    f.U32(112, m.PlayerId);
    f.Str(116, 255, m.WelcomeMessage);
  }
};

}  // namespace halvane
