#pragma once
// TServerCounters: what a virtual server's listener counts for monitoring,
// beside the rejections (TRejectCounters) and the packet buffer's traffic.
//
// The listener thread counts as the events happen; any thread reads. Each
// count is an independent relaxed atomic: counting costs one uncontended
// add and takes no lock, and a reader sees each count whole but not all of
// them at one instant. They live in the server's record and so are kept
// across restarts.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "protocol/codecs.h"

namespace halvane {

// How a login request ended, by the result its reply carries.
enum class TLoginOutcome : uint8_t {
  lrAccepted,
  lrBadPassword,
  lrServerFull,
  lrNickInUse,
  lrClientTooOld,
  lrBadAccount,
  lrOther,  // a refusal code none of the above names
};
inline constexpr size_t kLoginOutcomeCount = static_cast<size_t>(TLoginOutcome::lrOther) + 1;

// The result of a login reply (1 accepted, else a negative refusal code).
TLoginOutcome LoginOutcomeOf(int32_t reply_result);
// "accepted", "bad-password", ...: lower case, stable.
std::string_view LoginOutcomeName(TLoginOutcome result);

// Voice frames are counted by the codec of the speaker's channel: the five
// codec numbers, and one more for a number outside them (or no channel).
inline constexpr size_t kCodecSlots = kCodecCount + 1;
// The codec's MetricLabel ("celp51", ...), and "other" for the last slot.
std::string_view CodecSlotName(size_t slot);

class TServerCounters {
 public:
  void CountLogin(int32_t reply_result) {
    Add(logins_[static_cast<size_t>(LoginOutcomeOf(reply_result))]);
  }
  void CountVoiceFrame(uint32_t codec) {
    Add(frames_[codec < kCodecSlots - 1 ? codec : kCodecSlots - 1]);
  }
  void CountCopiesRelayed(uint64_t copies) { Add(copies_, copies); }
  void CountCommand() { Add(commands_); }
  void CountTimedOut() { Add(timed_out_); }

  uint64_t Logins(TLoginOutcome result) const { return Get(logins_[static_cast<size_t>(result)]); }
  uint64_t VoiceFrames(size_t codec_slot) const { return Get(frames_[codec_slot]); }
  uint64_t VoiceFrames() const;  // all codecs
  uint64_t CopiesRelayed() const { return Get(copies_); }
  uint64_t Commands() const { return Get(commands_); }
  uint64_t TimedOut() const { return Get(timed_out_); }

 private:
  static void Add(std::atomic<uint64_t>& count, uint64_t n = 1) {
    count.fetch_add(n, std::memory_order_relaxed);
  }
  static uint64_t Get(const std::atomic<uint64_t>& count) {
    return count.load(std::memory_order_relaxed);
  }

  std::array<std::atomic<uint64_t>, kLoginOutcomeCount> logins_{};
  std::array<std::atomic<uint64_t>, kCodecSlots> frames_{};
  std::atomic<uint64_t> copies_{0};
  std::atomic<uint64_t> commands_{0};
  std::atomic<uint64_t> timed_out_{0};
};

}  // namespace halvane
