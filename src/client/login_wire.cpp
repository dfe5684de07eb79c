/*
 * Builds the login request and reads the login reply at fixed byte offsets, so the two functions
 * share one layout for the names, version and trailing fields. IsLoginReply must pass before
 * ReadLoginAnswer is called. It checks the type, the full reply size and the checksum, while
 * ReadLoginAnswer reads every field without any size check of its own.
 */
#include "client/login_wire.h"

#include "common/little_endian.h"
#include "protocol/packet_headers.h"
#include "protocol/wire_string.h"

namespace halvane {

PacketPtr LoginRequestPacket(const TClientLogin& login) {
  PacketPtr request = NewMaintenance(kMaintLoginRequest, 0, 0, kLoginRequestBytes);
  uint8_t* p = request->Data();
  PutU32(p, 12, 1);
  WriteWireString(p, 20, 29, login.ClientName);
  WriteWireString(p, 50, 29, login.Platform);
  for (size_t i = 0; i < 4; ++i) PutU16(p, 80 + 2 * i, login.Version[i]);
  p[88] = login.MakeUnique ? 1 : 0;
  p[89] = login.ServerPasswordFlag;
  WriteWireString(p, 90, 29, login.LogInName);
  WriteWireString(p, 120, 29, login.Password);
  WriteWireString(p, 150, 29, login.NickName);
  // Set only after every field is written, so that it is taken over the finished contents; a write
  // after this line would leave it stale.
  SetChecksum(*request);
  return request;
}

bool IsLoginReply(TPacket& packet) {
  // The checksum is tested last, only once the type and size tests have passed.
  return IsMaintenance(packet) && TMaintenanceView(packet).Type() == kMaintLoginReply &&
         packet.Size() >= kLoginReplyBytes && CheckChecksum(packet);
}

TLoginAnswer ReadLoginAnswer(const TPacket& packet) {
  const uint8_t* p = packet.Data();
  TLoginAnswer a;
  a.ServerName = ReadWireString(p, 20, 29);
  a.Platform = ReadWireString(p, 50, 29);
  for (size_t i = 0; i < 4; ++i) a.Version[i] = GetU16(p, 80 + 2 * i);
  a.Result = GetI32(p, 88);
  a.CodecMask = GetU32(p, 92);
  a.ServerType = GetU16(p, 100);
  a.ServerFlags = GetU16(p, 102);
  a.MaxUsers = GetU32(p, 104);
  a.ConnectionId = GetU32(p, 108);
  a.PlayerId = GetU32(p, 112);
  a.WelcomeMessage = ReadWireString(p, 116, 255);
  a.Raw = packet.Clone();
  return a;
}

}  // namespace halvane
