#pragma once
// Encoding and decoding the messages of the voice protocol.
//
// A message is a plain struct with its fields, its datagram size kSize and
// its Layout (see wire_layout.h), and either
//   - kCode, the COMMAND code it travels under, or
//   - a member Code and a static Carries(code), for one layout that several
//     codes share (SetChannelName and SetChannelTopic, say), or
//   - kMaintenanceType, for the payloads of MAINTENANCE packets.
// Optional: kMinSize, the fewest bytes it can be read from (default kSize),
// and ReadableSize(size), how many bytes of a datagram of that size are read
// (default kSize: bytes beyond a message are ignored).
//
// Encode makes the whole datagram: the header (magic, code or type, the
// player id given; the transport fills the rest when it sends) and the
// payload. Decode never throws for peer input: it answers the message or a
// reject reason.

#include <cstdint>
#include <optional>
#include <utility>

#include "protocol/packet.h"
#include "protocol/packet_headers.h"
#include "protocol/reject_reason.h"
#include "protocol/wire_layout.h"

namespace halvane {

// A decoded message, or why there is none.
template <class T>
class TDecoded {
 public:
  TDecoded(T value) : value_(std::move(value)) {}
  TDecoded(TRejectReason reason) : reason_(reason) {}

  explicit operator bool() const { return value_.has_value(); }
  const T& operator*() const { return *value_; }
  T& operator*() { return *value_; }
  const T* operator->() const { return &*value_; }
  T* operator->() { return &*value_; }
  // Meaningful only when there is no value.
  TRejectReason Reason() const { return reason_; }

 private:
  std::optional<T> value_;
  TRejectReason reason_ = TRejectReason::rrWrongMessage;
};

namespace detail {

template <class M>
constexpr bool kIsMaintenance = requires {
  M::kMaintenanceType;
};

template <class M>
constexpr int16_t CodeOf(const M& message) {
  if constexpr (requires { M::kCode; }) {
    return M::kCode;
  } else {
    return message.Code;
  }
}

template <class M>
constexpr bool Carries(int16_t code) {
  if constexpr (requires { M::kCode; }) {
    return code == M::kCode;
  } else {
    return M::Carries(code);
  }
}

template <class M>
constexpr size_t MinSize() {
  if constexpr (requires { M::kMinSize; }) {
    return M::kMinSize;
  } else {
    return M::kSize;
  }
}

template <class M>
constexpr size_t ReadableSize(size_t size) {
  if constexpr (requires { M::ReadableSize(size); }) {
    return M::ReadableSize(size);
  } else {
    return M::kSize;
  }
}

}  // namespace detail

// Whether `code` is one the message M travels under.
template <class M>
constexpr bool IsCodeOf(int16_t code) {
  return detail::Carries<M>(code);
}

template <class M>
PacketPtr Encode(const M& message, uint32_t player_id = 0) {
  PacketPtr packet;
  if constexpr (detail::kIsMaintenance<M>) {
    packet = NewMaintenance(M::kMaintenanceType, 0, player_id, M::kSize);
  } else {
    packet = NewCommand(static_cast<uint16_t>(detail::CodeOf(message)), 0, player_id, M::kSize);
  }
  TLayoutWriter writer(packet->Data());
  M::Layout(message, writer);
  return packet;
}

template <class M>
TDecoded<M> Decode(const TPacket& packet) {
  M message;
  if constexpr (detail::kIsMaintenance<M>) {
    if (MaintenanceType(packet) != M::kMaintenanceType) {
      return TRejectReason::rrWrongMessage;
    }
  } else {
    if (!IsCommand(packet)) return TRejectReason::rrWrongMessage;
    const int16_t code = CommandCode(packet);
    if (!detail::Carries<M>(code)) return TRejectReason::rrWrongMessage;
    if constexpr (!requires { M::kCode; }) message.Code = code;
  }
  if (packet.Size() < detail::MinSize<M>()) return TRejectReason::rrTooShort;
  TLayoutReader reader(packet.Data(), detail::ReadableSize<M>(packet.Size()));
  M::Layout(message, reader);
  return message;
}

// Decodes a COMMAND as the first of Ms that travels under its code and can
// be read from it, and hands that message to `visit`. False when none can.
template <class... Ms, class V>
bool VisitCommand(const TPacket& packet, V&& visit) {
  const int16_t code = CommandCode(packet);
  bool visited = false;
  auto attempt = [&]<class M>() {
    if (visited || !detail::Carries<M>(code)) return;
    if (TDecoded<M> message = Decode<M>(packet)) {
      visit(std::as_const(*message));
      visited = true;
    }
  };
  (attempt.template operator()<Ms>(), ...);
  return visited;
}

}  // namespace halvane
