#pragma once
// Why a received datagram was not taken, as a value: the packet buffer
// answers one for every datagram it rejects, the codecs for every message
// they cannot read, the listener for every event it ignores. Each reason has
// a stable name (for the administration interfaces that list the counts) and
// a text (for the log; the packet buffer's texts are the ones it always had).
//
// TRejectCounters counts rejections per reason. Any thread may count and
// read; the counts are independent atomics, so a reader sees each one whole
// but not a snapshot of all of them at one instant.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace halvane {

enum class TRejectReason : uint8_t {
  // The packet buffer, before the listener sees anything.
  rrNoKind,               // no packet kind: unknown magic, or shorter than its header
  rrBadChecksum,          // a COMMAND or MAINTENANCE whose checksum does not hold
  rrVoiceC2SOnClient,     // a client received voice meant for a server
  rrVoiceS2COnServer,     // a server received voice meant for a client
  rrUnknownPlayer,        // no connection has the player id of the header
  rrWrongConnection,      // the connection id does not match the player's connection
  rrAfterClose,           // the connection is closed
  rrCommandWhileClosing,  // a command for a closing connection (acknowledged, not delivered)
  rrVoiceDuringLogin,     // voice before the login is complete
  rrQueueFull,            // the queue of delivered packets is full
  // The codecs and the listener.
  rrTooShort,          // shorter than its message (a command below its code's size, a login
                       // request below 88 bytes)
  rrUnknownCommand,    // a command code the server does not handle
  rrVoiceListOverrun,  // a voice target list that runs past the end of its datagram
  rrNoPlayer,          // a command or voice frame from a connection that has no player
  rrWrongMessage,      // not the message it was read as (kind, type or code)
};

inline constexpr size_t kRejectReasonCount = static_cast<size_t>(TRejectReason::rrWrongMessage) + 1;

// "no-kind", "bad-checksum", ...: lower case, stable.
std::string_view RejectName(TRejectReason reason);
// "Invalid Packet", "wrong Connection + player combo", ...
std::string_view RejectText(TRejectReason reason);

class TRejectCounters {
 public:
  // Answers the count of `reason` with this one.
  uint64_t Count(TRejectReason reason) {
    return counts_[static_cast<size_t>(reason)].fetch_add(1, std::memory_order_relaxed) + 1;
  }
  uint64_t Get(TRejectReason reason) const {
    return counts_[static_cast<size_t>(reason)].load(std::memory_order_relaxed);
  }
  uint64_t Total() const;

 private:
  std::array<std::atomic<uint64_t>, kRejectReasonCount> counts_{};
};

}  // namespace halvane
