#pragma once
// Building client requests and reading server packets in tests.

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "client/voice_client.h"
#include "common/little_endian.h"
#include "protocol/packet.h"

namespace halvane::testing {

// What a request can be sent through besides a TVoiceClient (a player that
// a test wires to the listener in memory).
class TRequestSink {
 public:
  // A COMMAND of `size` bytes addressed as this player.
  virtual PacketPtr NewCommand(int16_t code, size_t size) const = 0;
  // Sends it and answers its sequence number.
  virtual uint32_t SendCommand(PacketPtr packet) = 0;

 protected:
  ~TRequestSink() = default;
};

// A command request, filled field by field and sent by a client:
//   TRequest(client, 206, 58).U32(24, channel).Str(28, 29, "name").Send();
class TRequest {
 public:
  TRequest(TVoiceClient& client, int16_t code, size_t size);
  TRequest(TRequestSink& sink, int16_t code, size_t size);
  TRequest& U8(size_t offset, uint8_t value);
  TRequest& U16(size_t offset, uint16_t value);
  TRequest& U32(size_t offset, uint32_t value);
  TRequest& I32(size_t offset, int32_t value);
  TRequest& Str(size_t offset, size_t max_length, const std::string& text);
  // Sends it and answers its sequence number.
  uint32_t Send();

 private:
  std::function<uint32_t(PacketPtr)> send_;
  PacketPtr packet_;
};

int16_t CodeOf(const TPacket& packet);
inline uint32_t U32At(const TPacket& p, size_t offset) {
  return GetU32(p.Data(), offset);
}
inline uint16_t U16At(const TPacket& p, size_t offset) {
  return GetU16(p.Data(), offset);
}
std::string StrAt(const TPacket& p, size_t offset, size_t max_length);

// The command codes of `packets`, in order (voice packets are left out).
std::vector<int16_t> Codes(const std::deque<PacketPtr>& packets);
// The packets of one command code.
std::vector<const TPacket*> OfCode(const std::deque<PacketPtr>& packets, int16_t code);

}  // namespace halvane::testing
