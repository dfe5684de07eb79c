// The listener's jitter buffer and mixer on the injected clock: streams as
// a relay delivers them (in order, reordered, lost, late, paused), against
// libgsm's own decoding of the same frames.
#include "audio/hear_mixer.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "audio/similarity.h"
#include "audio/voice_layout.h"
#include "audio_signals.h"

namespace halvane {
namespace {

using testing::ReferenceDecode;
using testing::Voiced;

constexpr int64_t kStart = 5'000'000;
constexpr int64_t kPeriod = 40000;  // codec 3: two frames a datagram

struct TArrival {
  int64_t At;
  uint32_t Speaker;
  TVoiceDatagram Datagram;
};

// Feeds the arrivals in time order and emits every 10 ms up to `until`.
std::vector<int16_t> Listen(THearMixer& mixer, std::vector<TArrival> arrivals, int64_t until,
                            std::map<uint32_t, std::vector<int16_t>>* tracks = nullptr) {
  std::stable_sort(arrivals.begin(), arrivals.end(),
                   [](const TArrival& a, const TArrival& b) { return a.At < b.At; });
  std::vector<int16_t> out;
  size_t next = 0;
  for (int64_t now = kStart; now <= until; now += 10000) {
    while (next < arrivals.size() && arrivals[next].At <= now) {
      const TArrival& a = arrivals[next++];
      mixer.Add(a.At, a.Speaker, a.Datagram.Codec, a.Datagram.FirstFrame, a.Datagram.Data);
    }
    THearMixer::TBlock block = mixer.Emit(now);
    EXPECT_EQ(block.Start, static_cast<int64_t>(out.size()));
    out.insert(out.end(), block.Mix.begin(), block.Mix.end());
    if (tracks) {
      for (auto& [speaker, samples] : block.Tracks) {
        std::vector<int16_t>& track = (*tracks)[speaker];
        track.resize(static_cast<size_t>(block.Start), 0);
        track.insert(track.end(), samples.begin(), samples.end());
      }
    }
  }
  return out;
}

// A stream whose datagram k arrives at `first_at` + k * 40 ms.
std::vector<TArrival> Stream(const std::vector<TVoiceDatagram>& datagrams, int64_t first_at,
                             uint32_t speaker = 9) {
  std::vector<TArrival> out;
  for (size_t k = 0; k < datagrams.size(); ++k) {
    out.push_back({first_at + static_cast<int64_t>(k) * kPeriod, speaker, datagrams[k]});
  }
  return out;
}

std::vector<uint8_t> Joined(const std::vector<TVoiceDatagram>& datagrams) {
  std::vector<uint8_t> out;
  for (const TVoiceDatagram& d : datagrams) out.insert(out.end(), d.Data.begin(), d.Data.end());
  return out;
}

int64_t SampleOf(int64_t micros) {
  return (micros - kStart) * kVoiceSampleRate / 1000000;
}

class HearMixer : public ::testing::Test {
 protected:
  const std::vector<TVoiceDatagram> datagrams_ = EncodeSpeech(Voiced(2 * 8000), kCodecGsm164, 100);
  const std::vector<int16_t> reference_ = ReferenceDecode(Joined(datagrams_));
  const int64_t first_at_ = kStart + 300000;
  const int64_t placed_ = SampleOf(first_at_ + THearOptions{}.JitterMicros);
  const int64_t end_ = kStart + 3'000'000;
};

TEST_F(HearMixer, AStreamInOrderIsLibgsmsDecodingFromItsArrivalPlusTheJitterDelay) {
  THearMixer mixer(kStart);
  std::vector<int16_t> heard = Listen(mixer, Stream(datagrams_, first_at_), end_);
  ASSERT_EQ(heard.size(), static_cast<size_t>(SampleOf(end_)));
  EXPECT_TRUE(
      std::all_of(heard.begin(), heard.begin() + placed_, [](int16_t s) { return s == 0; }));
  EXPECT_EQ(
      std::vector<int16_t>(heard.begin() + placed_, heard.begin() + placed_ + reference_.size()),
      reference_);
  EXPECT_EQ(mixer.Stats().Played, 100u);
  EXPECT_EQ(mixer.Stats().Concealed + mixer.Stats().Late + mixer.Stats().Undecodable, 0u);
}

TEST_F(HearMixer, ReorderedDatagramsArePutBackInOrder) {
  std::vector<TArrival> arrivals = Stream(datagrams_, first_at_);
  // Every pair swapped, and one 100 ms later still: all within the buffer.
  for (size_t k = 0; k + 1 < arrivals.size(); k += 2) std::swap(arrivals[k].At, arrivals[k + 1].At);
  arrivals[31].At += 100000;
  THearMixer mixer(kStart);
  std::vector<int16_t> heard = Listen(mixer, arrivals, end_);
  // The first datagram to arrive is the second one: the stream is placed
  // from its frame number, one datagram's time before its arrival.
  const int64_t placed = SampleOf(first_at_ + THearOptions{}.JitterMicros);
  TSimilarity s = CompareAligned(reference_, heard, 24000);
  EXPECT_EQ(s.Lag, placed - 320);
  EXPECT_TRUE(std::isinf(s.SnrDb)) << s.SnrDb;
  EXPECT_EQ(mixer.Stats().Played, 100u);
  EXPECT_EQ(mixer.Stats().Concealed + mixer.Stats().Late, 0u);
}

TEST_F(HearMixer, ALostDatagramIsConcealedAndTheTimelineKept) {
  std::vector<TArrival> arrivals = Stream(datagrams_, first_at_);
  arrivals.erase(arrivals.begin() + 20);  // frames 40 and 41
  THearMixer mixer(kStart);
  std::vector<int16_t> heard = Listen(mixer, arrivals, end_);
  EXPECT_EQ(mixer.Stats().Concealed, 2u);
  EXPECT_EQ(mixer.Stats().Played, 98u);
  const size_t gap = 40 * kGsmFrameSamples;
  const auto at = [&](size_t i) { return heard[static_cast<size_t>(placed_) + i]; };
  // Up to the loss: exact.
  for (size_t i = 0; i < gap; ++i) ASSERT_EQ(at(i), reference_[i]) << i;
  // The gap is filled with sound, not silence, and fades: the second frame
  // is the first one at half level.
  int64_t energy = 0;
  for (size_t i = 0; i < kGsmFrameSamples; ++i) energy += std::abs(at(gap + i));
  EXPECT_GT(energy, 0);
  // After it the stream is where it belongs: it lines up at the same lag,
  // not 40 ms early as if the loss had been skipped.
  const size_t tail = gap + 10 * kGsmFrameSamples;
  EXPECT_GT(CompareAt(reference_, heard, placed_, tail, reference_.size()).Correlation, 0.95);
  EXPECT_LT(CompareAt(reference_, heard, placed_ - 320, tail, reference_.size()).Correlation, 0.5);
}

TEST_F(HearMixer, LateFramesAreDroppedAndAStreamThatFellBehindIsPlacedAnew) {
  std::vector<TArrival> arrivals = Stream(datagrams_, first_at_);
  arrivals[10].At += 400000;  // after its slot; its successors are in time
  // From datagram 30 on the sender stalled for half a second.
  for (size_t k = 30; k < arrivals.size(); ++k) arrivals[k].At += 500000;
  THearMixer mixer(kStart);
  std::vector<int16_t> heard = Listen(mixer, arrivals, end_ + 1'000'000);
  EXPECT_EQ(mixer.Stats().Late, 2u);
  EXPECT_EQ(mixer.Stats().Concealed, 2u);
  EXPECT_EQ(mixer.Stats().Played, 98u);
  // The frames after the stall all play, from the stalled arrival on. The
  // decoder's state went its own way at the concealed frames, so they are
  // close to libgsm's decoding, not equal.
  const int64_t resumed = SampleOf(arrivals[30].At + THearOptions{}.JitterMicros);
  const size_t from = 60 * kGsmFrameSamples;
  const int64_t lag = resumed - static_cast<int64_t>(from);
  EXPECT_GT(CompareAt(reference_, heard, lag, from, reference_.size()).Correlation, 0.99);
  EXPECT_TRUE(std::all_of(heard.begin() + lag + static_cast<int64_t>(from) - 2000,
                          heard.begin() + lag + static_cast<int64_t>(from),
                          [](int16_t s) { return s == 0; }));
}

TEST_F(HearMixer, SilenceBetweenTalkSpurtsKeepsItsRealLength) {
  std::vector<TArrival> arrivals = Stream(datagrams_, first_at_);
  // The same speaker again 1.7 s after the end, its frame numbers going on
  // as if it had counted through the silence.
  const int64_t again = arrivals.back().At + 1'700'000;
  std::vector<TVoiceDatagram> second =
      EncodeSpeech(Voiced(8000, 200), kCodecGsm164, 100 + 100 + 85);
  std::vector<TArrival> more = Stream(second, again);
  arrivals.insert(arrivals.end(), more.begin(), more.end());
  THearMixer mixer(kStart);
  std::vector<int16_t> heard = Listen(mixer, arrivals, again + 2'000'000);
  const std::vector<int16_t> second_reference = ReferenceDecode(Joined(second));
  const int64_t second_placed = SampleOf(again + THearOptions{}.JitterMicros);
  EXPECT_TRUE(std::isinf(
      CompareAt(second_reference, heard, second_placed, 0, second_reference.size()).SnrDb));
  // Silence from the end of the first spurt to the start of the second.
  const size_t first_end = static_cast<size_t>(placed_) + reference_.size();
  EXPECT_TRUE(std::all_of(heard.begin() + first_end, heard.begin() + second_placed,
                          [](int16_t s) { return s == 0; }));
  EXPECT_EQ(mixer.Stats().Played, 150u);
  EXPECT_EQ(mixer.Stats().Concealed + mixer.Stats().Late, 0u);
}

TEST_F(HearMixer, SpeakersAreSummedWithClippingAndSplitIntoTracks) {
  std::vector<TVoiceDatagram> other = EncodeSpeech(Voiced(8000, 230), kCodecGsm148, 7);
  std::vector<int16_t> other_reference = ReferenceDecode(Joined(other));
  std::vector<TArrival> arrivals = Stream(datagrams_, first_at_, 1);
  for (size_t k = 0; k < other.size(); ++k) {  // codec 2: 80 ms a datagram
    arrivals.push_back({first_at_ + 200000 + static_cast<int64_t>(k) * 80000, 2, other[k]});
  }
  THearOptions options;
  options.Split = true;
  THearMixer mixer(kStart, options);
  std::map<uint32_t, std::vector<int16_t>> tracks;
  std::vector<int16_t> heard = Listen(mixer, arrivals, end_, &tracks);
  ASSERT_EQ(tracks.size(), 2u);
  const int64_t other_placed = SampleOf(first_at_ + 200000 + options.JitterMicros);
  EXPECT_TRUE(std::isinf(CompareAt(reference_, tracks[1], placed_, 0, reference_.size()).SnrDb));
  EXPECT_TRUE(std::isinf(
      CompareAt(other_reference, tracks[2], other_placed, 0, other_reference.size()).SnrDb));
  for (size_t i = 0; i < heard.size(); ++i) {
    const int32_t sum = int32_t(tracks[1][i]) + tracks[2][i];
    ASSERT_EQ(heard[i], std::clamp(sum, -32768, 32767)) << i;
  }
}

TEST_F(HearMixer, WhatAStrangerSendsStaysBounded) {
  THearOptions options;
  options.MaxSpeakers = 3;
  THearMixer mixer(kStart, options);
  std::vector<uint8_t> frames(66);
  std::copy(datagrams_[0].Data.begin(), datagrams_[0].Data.end(), frames.begin());
  // Not this layout: CELP numbers, odd sizes.
  mixer.Add(kStart, 1, 0, 0, frames);
  mixer.Add(kStart, 1, 3, 0, std::span(frames).first(40));
  EXPECT_EQ(mixer.Stats().Undecodable, 2u);
  EXPECT_EQ(mixer.Speakers(), 0u);
  // More speakers than heard at once.
  for (uint32_t speaker = 1; speaker <= 10; ++speaker) mixer.Add(kStart, speaker, 3, 0, frames);
  EXPECT_EQ(mixer.Speakers(), 3u);
  EXPECT_EQ(mixer.Stats().Undecodable, 9u);

  // A flood of frames at one instant, numbers running ahead: at most
  // MaxPendingFrames wait; every frame is either played or counted late.
  THearMixer flooded(kStart);
  for (uint16_t n = 0; n < 2000; n += 2) flooded.Add(kStart, 1, 3, n, frames);
  flooded.Emit(kStart + 30'000'000);
  EXPECT_LE(flooded.Stats().Played, THearOptions{}.MaxPendingFrames);
  EXPECT_EQ(flooded.Stats().Played + flooded.Stats().Late, 2000u);
  // A number far from the stream's starts it over at once rather than
  // waiting for thousands of frames in between.
  THearMixer jumped(kStart);
  jumped.Add(kStart, 1, 3, 0, frames);
  jumped.Emit(kStart + 200000);
  jumped.Add(kStart + 200000, 1, 3, 30000, frames);
  jumped.Emit(kStart + 1'000'000);
  EXPECT_EQ(jumped.Stats().Played, 4u);
  EXPECT_EQ(jumped.Stats().Concealed, 0u);
}

}  // namespace
}  // namespace halvane
