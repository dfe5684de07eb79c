#pragma once
// The connectionless half of a client login: the LoginRequest datagram and
// the reading of the LoginReply, shared by TVoiceClient and TClientPool.

#include "client/voice_client.h"
#include "protocol/packet.h"

namespace halvane {

inline constexpr size_t kLoginRequestBytes = 180;
inline constexpr size_t kLoginReplyBytes = 372;

// A checksummed MAINTENANCE type 3 of 180 bytes.
PacketPtr LoginRequestPacket(const TClientLogin& login);
// Whether `packet` is a whole LoginReply with a good checksum.
bool IsLoginReply(TPacket& packet);
// The fields of a LoginReply checked with IsLoginReply.
TLoginAnswer ReadLoginAnswer(const TPacket& packet);

}  // namespace halvane
