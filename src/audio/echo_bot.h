#pragma once
// TEchoBot: a microphone check. It collects each speaker's GSM frames
// (voice_layout.h) and, once the speaker has sent nothing for EndGap, plays
// that sentence back as a stream of its own, in real time. The frames go
// back as they came (no decoding, so nothing is lost twice); a frame lost on
// the way is filled by the one before it.
//
// A sentence keeps its last MaxSentenceFrames frames; at most MaxQueued
// sentences wait while another plays, later ones are dropped; at most
// MaxSpeakers sentences are collected at once. Time is
// handed in.
//
// Thread safety: one thread.

#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <span>
#include <vector>

#include "audio/voice_layout.h"

namespace halvane {

struct TEchoOptions {
  int64_t EndGapMicros = 600000;
  size_t MaxSentenceFrames = 1500;  // 30 s
  size_t MaxQueued = 4;
  size_t MaxSpeakers = 64;  // talking at once; more are not listened to
};

struct TEchoStats {
  uint64_t Sentences = 0;  // played back or playing
  uint64_t Dropped = 0;    // sentences that found the queue full
  uint64_t FramesSent = 0;
};

class TEchoBot {
 public:
  explicit TEchoBot(TEchoOptions options = {});

  void Add(int64_t now_micros, uint32_t speaker, uint8_t attribute_byte, uint16_t attribute_word,
           std::span<const uint8_t> data);
  // The datagrams due by `now_micros`, to be sent in this order.
  std::vector<TVoiceDatagram> Poll(int64_t now_micros);
  // When Poll has work next: a time already past when a sentence waits to
  // start, max() when nothing waits.
  int64_t NextWake() const;
  const TEchoStats& Stats() const { return stats_; }

 private:
  struct TSentence {
    uint8_t Codec = kCodecGsm164;
    int64_t LastArrival = 0;
    int64_t Newest = 0;
    std::map<int64_t, TGsmFrame> Frames;
  };
  struct TPlayback {
    uint8_t Codec = kCodecGsm164;
    std::vector<TGsmFrame> Frames;
  };

  void Finish(TSentence& sentence);

  const TEchoOptions options_;
  std::map<uint32_t, TSentence> talking_;
  std::deque<TPlayback> queue_;  // front: playing when playing_
  bool playing_ = false;
  int64_t play_start_ = 0;
  size_t next_datagram_ = 0;
  uint16_t frame_number_ = 0;
  TEchoStats stats_;
};

}  // namespace halvane
