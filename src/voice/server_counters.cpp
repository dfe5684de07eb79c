/*
 * Maps login reply results to outcomes and codec slots to the stable labels that monitoring
 * reports under, and sums the per-codec voice frame counts.
 */
#include "voice/server_counters.h"

#include "protocol/codes.h"

namespace halvane {

TLoginOutcome LoginOutcomeOf(int32_t reply_result) {
  switch (reply_result) {
    // Only 1 means acceptance; any code not listed falls to lrOther.
    case 1:
      return TLoginOutcome::lrAccepted;
    case proto::kErrBadPassword:
      return TLoginOutcome::lrBadPassword;
    case proto::kErrServerFull:
      return TLoginOutcome::lrServerFull;
    case proto::kErrNickInUse:
      return TLoginOutcome::lrNickInUse;
    case proto::kErrClientTooOld:
      return TLoginOutcome::lrClientTooOld;
    case proto::kErrBadAccount:
      return TLoginOutcome::lrBadAccount;
    default:
      return TLoginOutcome::lrOther;
  }
}

std::string_view LoginOutcomeName(TLoginOutcome result) {
  static constexpr std::string_view kNames[kLoginOutcomeCount] = {
      "accepted",       "bad-password", "server-full", "nick-in-use",
      "client-too-old", "bad-account",  "other"};
  // The names are indexed by the enum's value, so they must stay in the enum's order.
  return kNames[static_cast<size_t>(result)];
}

std::string_view CodecSlotName(size_t slot) {
  // The last slot, number kCodecCount, gets "other".
  return slot < kCodecCount ? kCodecs[slot].MetricLabel : "other";
}

uint64_t TServerCounters::VoiceFrames() const {
  uint64_t total = 0;
  // Each slot is read separately, so the total need not match any single instant.
  for (const auto& count : frames_) total += Get(count);
  return total;
}

}  // namespace halvane
