/*
 * A TRequest owns one command packet made by a voice client or a request sink, fills its fields at
 * byte offsets with the little-endian and wire-string writers, and hands it to a send function
 * captured at construction, which answers the sequence number. The free functions read codes and
 * fields back out of received packets.
 */
#include "support/voice_wire.h"

#include "protocol/packet_headers.h"
#include "protocol/wire_string.h"

namespace halvane::testing {

TRequest::TRequest(TVoiceClient& client, int16_t code, size_t size)
    : send_([&client](PacketPtr packet) {
        client.Send(std::move(packet));
        return client.CommandsSent();
      }),
      packet_(client.NewCommand(code, size)) {}

TRequest::TRequest(TRequestSink& sink, int16_t code, size_t size)
    : send_([&sink](PacketPtr packet) { return sink.SendCommand(std::move(packet)); }),
      packet_(sink.NewCommand(code, size)) {}

// No bounds check is made: every offset must lie inside the size given at construction.
TRequest& TRequest::U8(size_t offset, uint8_t value) {
  packet_->Data()[offset] = value;
  return *this;
}
TRequest& TRequest::U16(size_t offset, uint16_t value) {
  PutU16(packet_->Data(), offset, value);
  return *this;
}
TRequest& TRequest::U32(size_t offset, uint32_t value) {
  PutU32(packet_->Data(), offset, value);
  return *this;
}
TRequest& TRequest::I32(size_t offset, int32_t value) {
  PutI32(packet_->Data(), offset, value);
  return *this;
}
TRequest& TRequest::Str(size_t offset, size_t max_length, const std::string& text) {
  WriteWireString(packet_->Data(), offset, max_length, text);
  return *this;
}

// The packet is moved into the send function, so a request sends once and every field must be set
// before.
uint32_t TRequest::Send() {
  return send_(std::move(packet_));
}

int16_t CodeOf(const TPacket& packet) {
  // The code is the 16-bit value at offset 2 of a command; any other packet gives 0, which Codes
  // avoids by skipping non-commands while OfCode compares the code directly.
  return IsCommand(packet) ? static_cast<int16_t>(GetU16(packet.Data(), 2)) : 0;
}

std::string StrAt(const TPacket& p, size_t offset, size_t max_length) {
  return ReadWireString(p.Data(), offset, max_length);
}

std::vector<int16_t> Codes(const std::deque<PacketPtr>& packets) {
  std::vector<int16_t> codes;
  for (const PacketPtr& p : packets) {
    if (IsCommand(*p)) codes.push_back(CodeOf(*p));
  }
  return codes;
}

std::vector<const TPacket*> OfCode(const std::deque<PacketPtr>& packets, int16_t code) {
  std::vector<const TPacket*> out;
  for (const PacketPtr& p : packets) {
    if (CodeOf(*p) == code) out.push_back(p.get());
  }
  return out;
}

}  // namespace halvane::testing
