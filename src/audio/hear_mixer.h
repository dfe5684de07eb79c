#pragma once
// THearMixer: what a listener hears, as one 8 kHz timeline that starts when
// it starts listening. Each speaker's GSM stream (voice_layout.h) goes
// through a small jitter buffer of its own:
//
// - A talk spurt (a stream's first datagram, or one after SpurtGap without
//   any) is placed at its arrival time plus Jitter; each later frame of it
//   at the spurt's start plus 20 ms per frame number, so reordered frames
//   fall back into place and the silence between spurts keeps its real
//   length.
// - A frame whose slot comes while a later frame is already there is lost:
//   the last good frame is decoded again, at full, half and quarter level,
//   then silence. A frame that comes after its slot has passed is late and
//   dropped; when it is the newest of its stream the spurt is placed anew
//   from it, as the sender's clock has fallen behind.
// - Speakers are summed with clipping; with Split each speaker's track is
//   handed out as well.
//
// Time is handed in (microseconds of the monotonic clock). Input comes from
// the network: frames with numbers far from the stream's are a new spurt,
// each speaker holds at most MaxPendingFrames, at most MaxSpeakers are
// heard at once.
//
// Thread safety: one thread.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "audio/gsm_codec.h"

namespace halvane {

struct THearOptions {
  int64_t JitterMicros = 120000;
  int64_t SpurtGapMicros = 400000;
  size_t MaxSpeakers = 64;
  size_t MaxPendingFrames = 250;  // 5 s
  bool Split = false;
};

struct THearStats {
  uint64_t Datagrams = 0;
  uint64_t Undecodable = 0;  // not a GSM payload of this layout, or too many speakers
  uint64_t Played = 0;       // frames decoded in their slot
  uint64_t Concealed = 0;    // lost frames filled in
  uint64_t Late = 0;         // frames that came after their slot, or repeated
};

class THearMixer {
 public:
  explicit THearMixer(int64_t start_micros, THearOptions options = {});
  ~THearMixer();

  void Add(int64_t now_micros, uint32_t speaker, uint8_t attribute_byte, uint16_t attribute_word,
           std::span<const uint8_t> data);

  struct TBlock {
    int64_t Start = 0;  // sample number of Mix[0]
    std::vector<int16_t> Mix;
    std::map<uint32_t, std::vector<int16_t>> Tracks;  // with Split: every speaker heard so far
  };
  // The samples from the end of the last block up to `now_micros`.
  TBlock Emit(int64_t now_micros);

  int64_t SamplesEmitted() const { return emitted_; }
  const THearStats& Stats() const { return stats_; }
  size_t Speakers() const { return tracks_.size(); }

 private:
  struct TTrack;

  int64_t SampleAt(int64_t micros) const;
  void StartSpurt(TTrack& track, int64_t frame, int64_t now_micros);
  void DecodeUntil(TTrack& track, int64_t target);

  const int64_t start_;
  const THearOptions options_;
  int64_t emitted_ = 0;
  THearStats stats_;
  std::map<uint32_t, std::unique_ptr<TTrack>> tracks_;
};

}  // namespace halvane
