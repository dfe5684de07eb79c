/*
 * Maps each rejection reason to its stable name and log text through one table indexed by the
 * reason's value, and sums the per-reason counters.
 */
#include "protocol/reject_reason.h"

namespace halvane {

namespace {

struct TRejectInfo {
  std::string_view Name;
  std::string_view Text;
};

// In the order of TRejectReason.
constexpr TRejectInfo kReasons[] = {
    {"no-kind", "Invalid Packet"},
    {"bad-checksum", "Invalid Packet"},
    {"voice-c2s-on-client", "C2S recv on Client"},
    {"voice-s2c-on-server", "S2C recv on Server"},
    {"unknown-player", "playerid not found"},
    {"wrong-connection", "wrong Connection + player combo"},
    {"after-close", "recv data after close"},
    {"command-while-closing", "recv command while closing."},
    {"voice-during-login", "Recv voice data during login"},
    {"queue-full", "Can't allocate needed memory"},
    {"too-short", "datagram shorter than its message"},
    {"unknown-command", "command code not handled"},
    {"voice-list-overrun", "voice target list runs past the datagram"},
    {"no-player", "no player for this connection"},
    {"wrong-message", "not the message it was read as"},
};
// This catches a table longer or shorter than the enum, not one whose rows are out of order. A
// reordering would silently give each reason another's name and text.
static_assert(std::size(kReasons) == kRejectReasonCount);

}  // namespace

std::string_view RejectName(TRejectReason reason) {
  // Indexing by the underlying value relies on the enum counting from zero in table order. Names
  // are unique, texts are not: the first two rows share one.
  return kReasons[static_cast<size_t>(reason)].Name;
}

std::string_view RejectText(TRejectReason reason) {
  return kReasons[static_cast<size_t>(reason)].Text;
}

uint64_t TRejectCounters::Total() const {
  uint64_t total = 0;
  // Each count is loaded on its own, so while other threads count, the sum can mix counts taken at
  // different moments.
  for (const auto& count : counts_) total += count.load(std::memory_order_relaxed);
  return total;
}

}  // namespace halvane
