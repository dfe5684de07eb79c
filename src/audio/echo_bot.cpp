/*
 * Collects GSM voice payloads per speaker into sentences keyed by frame number and plays each back
 * as datagrams once the speaker falls silent. Add stores frames in the speaker's sentence; a
 * silence of EndGapMicros seen by Poll, or a jump in frame numbers seen by Add, hands the sentence
 * to Finish, which fills the gaps and queues a playback. Poll then sends the front playback's
 * datagrams paced to the frame clock, one sentence at a time, and NextWake tells the caller when
 * Poll has work again.
 */
#include "audio/echo_bot.h"

#include <algorithm>

namespace halvane {

TEchoBot::TEchoBot(TEchoOptions options) : options_(options) {}

void TEchoBot::Add(int64_t now, uint32_t speaker, uint8_t attribute_byte, uint16_t attribute_word,
                   std::span<const uint8_t> data) {
  std::optional<TGsmPayload> payload = ParseGsmPayload(attribute_byte, attribute_word, data);
  if (!payload) return;
  const auto limit = static_cast<int64_t>(options_.MaxSentenceFrames);
  auto it = talking_.find(speaker);
  int64_t first = attribute_word;
  if (it != talking_.end()) {
    TSentence& s = it->second;
    // Unwraps the 16-bit frame number around Newest: with Newest 65535 and word 2 the signed
    // difference is 3, so first becomes 65538.
    first = s.Newest + static_cast<int16_t>(attribute_word - static_cast<uint16_t>(s.Newest));
    if (first > s.Newest + limit || first < s.Newest - limit) {
      // A stream that starts over is a new sentence.
      Finish(s);
      talking_.erase(it);
      it = talking_.end();
      first = attribute_word;
    }
  }
  if (it == talking_.end()) {
    // A new speaker beyond MaxSpeakers is dropped silently, not queued.
    if (talking_.size() >= options_.MaxSpeakers) return;
    it = talking_.emplace(speaker, TSentence{}).first;
    it->second.Newest = first;
  }
  TSentence& s = it->second;
  s.Codec = payload->Codec;
  s.LastArrival = now;
  for (size_t i = 0; i < payload->Frames(); ++i) {
    const int64_t n = first + static_cast<int64_t>(i);
    // A repeated frame number overwrites the stored frame.
    std::copy_n(payload->Frame(i).begin(), kGsmFrameBytes, s.Frames[n].begin());
    s.Newest = std::max(s.Newest, n);
  }
  // The last MaxSentenceFrames frame slots, so that filling the gaps stays
  // bounded too.
  while (!s.Frames.empty() && s.Newest - s.Frames.begin()->first >= limit) {
    s.Frames.erase(s.Frames.begin());
  }
}

void TEchoBot::Finish(TSentence& sentence) {
  if (sentence.Frames.empty()) return;
  // The queue's front is the sentence playing (or about to).
  if (queue_.size() >= options_.MaxQueued + 1) {
    ++stats_.Dropped;
    return;
  }
  TPlayback playback;
  playback.Codec = sentence.Codec;
  const TGsmFrame* previous = nullptr;
  const int64_t first = sentence.Frames.begin()->first;
  const int64_t last = sentence.Frames.rbegin()->first;
  for (int64_t n = first; n <= last; ++n) {
    auto found = sentence.Frames.find(n);
    if (found != sentence.Frames.end()) previous = &found->second;
    // previous is set at the first number, which always exists; a gap repeats the last frame
    // present, so frames 10, 11, 14 play as 10, 11, 11, 11, 14.
    playback.Frames.push_back(*previous);
  }
  queue_.push_back(std::move(playback));
}

std::vector<TVoiceDatagram> TEchoBot::Poll(int64_t now) {
  for (auto it = talking_.begin(); it != talking_.end();) {
    // Only a silence at least EndGapMicros long ends a sentence here.
    if (now - it->second.LastArrival >= options_.EndGapMicros) {
      Finish(it->second);
      it = talking_.erase(it);
    } else {
      ++it;
    }
  }
  std::vector<TVoiceDatagram> out;
  while (!queue_.empty()) {
    if (!playing_) {
      playing_ = true;
      play_start_ = now;
      next_datagram_ = 0;
      ++stats_.Sentences;
    }
    const TPlayback& p = queue_.front();
    const size_t per = GsmFramesPerDatagram(p.Codec);
    const int64_t period = static_cast<int64_t>(per) * kGsmFrameMicros;
    // Datagram k is due at play_start_ plus k periods; a late Poll sends every overdue datagram at
    // once.
    while (next_datagram_ * per < p.Frames.size() &&
           play_start_ + static_cast<int64_t>(next_datagram_) * period <= now) {
      TVoiceDatagram d{p.Codec, frame_number_, {}};
      const size_t begin = next_datagram_ * per;
      const size_t end = std::min(begin + per, p.Frames.size());
      for (size_t i = begin; i < end; ++i) {
        d.Data.insert(d.Data.end(), p.Frames[i].begin(), p.Frames[i].end());
      }
      // frame_number_ wraps at 16 bits and keeps counting across sentences.
      frame_number_ = static_cast<uint16_t>(frame_number_ + (end - begin));
      stats_.FramesSent += end - begin;
      out.push_back(std::move(d));
      ++next_datagram_;
    }
    if (next_datagram_ * per < p.Frames.size()) break;
    // Done once its last datagram's time is over, so that the next sentence
    // does not start inside it.
    const int64_t end_time = play_start_ + static_cast<int64_t>(p.Frames.size()) * kGsmFrameMicros;
    if (end_time > now) break;
    queue_.pop_front();
    playing_ = false;
  }
  return out;
}

int64_t TEchoBot::NextWake() const {
  int64_t wake = std::numeric_limits<int64_t>::max();
  for (const auto& [speaker, s] : talking_)
    wake = std::min(wake, s.LastArrival + options_.EndGapMicros);
  if (!queue_.empty()) {
    // The minimum value means a queued sentence has not started yet, so Poll should run now.
    if (!playing_) return std::numeric_limits<int64_t>::min();
    const TPlayback& p = queue_.front();
    const size_t per = GsmFramesPerDatagram(p.Codec);
    const int64_t period = static_cast<int64_t>(per) * kGsmFrameMicros;
    // The next datagram's time while some remain, otherwise the end of the playback, when Poll
    // pops it.
    const int64_t due = next_datagram_ * per < p.Frames.size()
                            ? play_start_ + static_cast<int64_t>(next_datagram_) * period
                            : play_start_ + static_cast<int64_t>(p.Frames.size()) * kGsmFrameMicros;
    wake = std::min(wake, due);
  }
  return wake;
}

}  // namespace halvane
