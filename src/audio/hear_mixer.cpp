#include "audio/hear_mixer.h"

#include <algorithm>

#include "audio/voice_layout.h"

namespace halvane {

namespace {

constexpr int64_t kFrameSamples = static_cast<int64_t>(kGsmFrameSamples);
// Levels of the repeated last frame for the first, second and third lost
// frame in a row; later ones are silence.
constexpr int kConcealShift[] = {0, 1, 2};

}  // namespace

struct THearMixer::TTrack {
  bool Active = false;
  int64_t AnchorPos = 0;    // sample where frame AnchorFrame begins
  int64_t AnchorFrame = 0;  // frame numbers unwrapped from 16 bits
  int64_t NewestFrame = 0;
  int64_t NextFrame = 0;  // the next to decode
  bool Decoding = false;  // a frame of this spurt has been decoded
  int64_t LastArrival = 0;
  std::map<int64_t, TGsmFrame> Pending;  // all >= NextFrame
  std::unique_ptr<TGsmDecoder> Decoder = std::make_unique<TGsmDecoder>();
  std::optional<TGsmFrame> LastGood;
  size_t ConcealRun = 0;
  std::vector<int16_t> Carry;  // decoded samples from CarryPos on, not yet emitted
  int64_t CarryPos = 0;

  int64_t CarryEnd() const { return CarryPos + static_cast<int64_t>(Carry.size()); }
  int64_t PosOf(int64_t frame) const { return AnchorPos + (frame - AnchorFrame) * kFrameSamples; }
  void Append(int64_t pos, const TGsmSamples& samples) {
    if (Carry.empty()) {
      CarryPos = pos;
    } else if (pos > CarryEnd()) {
      Carry.resize(static_cast<size_t>(pos - CarryPos), 0);
    } else if (pos < CarryEnd()) {
      if (pos <= CarryPos) {
        Carry.clear();
        CarryPos = pos;
      } else {
        Carry.resize(static_cast<size_t>(pos - CarryPos));
      }
    }
    Carry.insert(Carry.end(), samples.begin(), samples.end());
  }
};

THearMixer::THearMixer(int64_t start_micros, THearOptions options)
    : start_(start_micros), options_(options) {}

THearMixer::~THearMixer() = default;

int64_t THearMixer::SampleAt(int64_t micros) const {
  return std::max<int64_t>(0, (micros - start_) * kVoiceSampleRate / 1000000);
}

void THearMixer::StartSpurt(TTrack& t, int64_t frame, int64_t now) {
  stats_.Late += t.Pending.size();
  t.Pending.clear();
  t.Active = true;
  t.AnchorPos = std::max({SampleAt(now + options_.JitterMicros), t.CarryEnd(), emitted_});
  t.AnchorFrame = frame;
  t.NewestFrame = frame;
  t.NextFrame = frame;
  t.Decoding = false;
  t.LastGood.reset();
  t.ConcealRun = 0;
}

void THearMixer::Add(int64_t now, uint32_t speaker, uint8_t attribute_byte, uint16_t attribute_word,
                     std::span<const uint8_t> data) {
  ++stats_.Datagrams;
  std::optional<TGsmPayload> payload = ParseGsmPayload(attribute_byte, attribute_word, data);
  auto it = tracks_.find(speaker);
  if (payload && it == tracks_.end() && tracks_.size() < options_.MaxSpeakers) {
    it = tracks_.emplace(speaker, std::make_unique<TTrack>()).first;
  }
  if (!payload || it == tracks_.end()) {
    ++stats_.Undecodable;
    return;
  }
  TTrack& t = *it->second;
  const auto limit = static_cast<int64_t>(options_.MaxPendingFrames);
  const int64_t frames = static_cast<int64_t>(payload->Frames());
  int64_t first = attribute_word;
  bool new_spurt = !t.Active || now - t.LastArrival > options_.SpurtGapMicros;
  if (!new_spurt) {
    first =
        t.NewestFrame + static_cast<int16_t>(attribute_word - static_cast<uint16_t>(t.NewestFrame));
    new_spurt = first > t.NextFrame + limit || first + frames < t.NextFrame - limit;
    if (new_spurt) first = attribute_word;
  }
  if (new_spurt) {
    // A new spurt may come from a new encoder, which starts from the
    // codec's initial state: so does a new decoder.
    t.Decoder = std::make_unique<TGsmDecoder>();
    StartSpurt(t, first, now);
  }
  t.LastArrival = now;
  for (int64_t i = 0; i < frames; ++i) {
    const int64_t n = first + i;
    if (n < t.NextFrame && !t.Decoding && t.PosOf(n) >= emitted_) {
      // An earlier frame of a spurt whose decoding has not begun: the
      // spurt's first datagram came in late.
      t.NextFrame = n;
    }
    if (n < t.NextFrame) {
      ++stats_.Late;
      continue;
    }
    if (t.PosOf(n) < emitted_) {
      if (n <= t.NewestFrame) {
        ++stats_.Late;
        continue;
      }
      // The newest frame already missed its slot: the sender is behind the
      // buffer; place the stream anew from here.
      stats_.Late += t.Pending.size();
      t.Pending.clear();
      t.AnchorPos = std::max({SampleAt(now + options_.JitterMicros), t.CarryEnd(), emitted_});
      t.AnchorFrame = n;
      t.NextFrame = n;
    }
    if (t.Pending.size() >= options_.MaxPendingFrames || t.Pending.count(n)) {
      ++stats_.Late;
      continue;
    }
    std::copy_n(payload->Frame(static_cast<size_t>(i)).begin(), kGsmFrameBytes,
                t.Pending[n].begin());
    t.NewestFrame = std::max(t.NewestFrame, n);
  }
}

void THearMixer::DecodeUntil(TTrack& t, int64_t target) {
  while (t.Active && t.PosOf(t.NextFrame) < target) {
    TGsmSamples samples{};
    auto it = t.Pending.begin();
    if (it != t.Pending.end() && it->first == t.NextFrame) {
      t.Decoder->Decode(it->second, samples);
      t.LastGood = it->second;
      t.ConcealRun = 0;
      t.Pending.erase(it);
      ++stats_.Played;
    } else if (it != t.Pending.end()) {
      // A later frame is here, so this one was lost on the way.
      if (t.LastGood && t.ConcealRun < std::size(kConcealShift)) {
        t.Decoder->Decode(*t.LastGood, samples);
        for (int16_t& s : samples) s = static_cast<int16_t>(s >> kConcealShift[t.ConcealRun]);
      }
      ++t.ConcealRun;
      ++stats_.Concealed;
    } else {
      break;  // nothing newer yet: the speaker paused or stopped
    }
    t.Append(t.PosOf(t.NextFrame), samples);
    t.Decoding = true;
    ++t.NextFrame;
  }
}

THearMixer::TBlock THearMixer::Emit(int64_t now) {
  TBlock block;
  block.Start = emitted_;
  const int64_t target = SampleAt(now);
  if (target <= emitted_) return block;
  const auto length = static_cast<size_t>(target - emitted_);
  std::vector<int32_t> sum(length, 0);
  for (auto it = tracks_.begin(); it != tracks_.end();) {
    TTrack& t = *it->second;
    DecodeUntil(t, target);
    std::vector<int16_t>* own = nullptr;
    if (options_.Split) {
      own = &block.Tracks[it->first];
      own->assign(length, 0);
    }
    const int64_t from = std::max(t.CarryPos, emitted_);
    const int64_t to = std::min(t.CarryEnd(), target);
    for (int64_t p = from; p < to; ++p) {
      const int16_t s = t.Carry[static_cast<size_t>(p - t.CarryPos)];
      sum[static_cast<size_t>(p - emitted_)] += s;
      if (own) (*own)[static_cast<size_t>(p - emitted_)] = s;
    }
    if (t.CarryEnd() <= target) {
      t.CarryPos = t.CarryEnd();
      t.Carry.clear();
    } else if (t.CarryPos < target) {
      t.Carry.erase(t.Carry.begin(), t.Carry.begin() + (target - t.CarryPos));
      t.CarryPos = target;
    }
    // Without Split a long-gone speaker needs no state.
    const bool idle =
        t.Pending.empty() && t.Carry.empty() && now - t.LastArrival > 10 * options_.SpurtGapMicros;
    if (!options_.Split && idle) {
      it = tracks_.erase(it);
    } else {
      ++it;
    }
  }
  block.Mix.resize(length);
  for (size_t i = 0; i < length; ++i) {
    block.Mix[i] = static_cast<int16_t>(std::clamp<int32_t>(sum[i], -32768, 32767));
  }
  emitted_ = target;
  return block;
}

}  // namespace halvane
