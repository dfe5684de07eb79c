// The echo bot on the injected clock: a sentence comes back whole, in real
// time, after the speaker stops.
#include "audio/echo_bot.h"

#include <gtest/gtest.h>

#include "audio_signals.h"

namespace halvane {
namespace {

constexpr int64_t kStart = 1'000'000;

struct TSent {
  int64_t At;
  TVoiceDatagram Datagram;
};

class EchoBot : public ::testing::Test {
 protected:
  // Feeds `arrivals` (time, speaker, datagram) and polls every 5 ms until
  // `until`, as the command's loop does.
  std::vector<TSent> Drive(
      TEchoBot& bot, const std::vector<std::tuple<int64_t, uint32_t, TVoiceDatagram>>& arrivals,
      int64_t until) {
    std::vector<TSent> sent;
    size_t next = 0;
    for (int64_t now = kStart; now <= until; now += 5000) {
      while (next < arrivals.size() && std::get<0>(arrivals[next]) <= now) {
        const auto& [at, speaker, d] = arrivals[next++];
        bot.Add(at, speaker, d.Codec, d.FirstFrame, d.Data);
      }
      for (TVoiceDatagram& d : bot.Poll(now)) sent.push_back({now, std::move(d)});
    }
    return sent;
  }
  static std::vector<uint8_t> Joined(const std::vector<TVoiceDatagram>& datagrams) {
    std::vector<uint8_t> out;
    for (const TVoiceDatagram& d : datagrams) out.insert(out.end(), d.Data.begin(), d.Data.end());
    return out;
  }
  static std::vector<uint8_t> Joined(const std::vector<TSent>& sent) {
    std::vector<uint8_t> out;
    for (const TSent& s : sent)
      out.insert(out.end(), s.Datagram.Data.begin(), s.Datagram.Data.end());
    return out;
  }
};

TEST_F(EchoBot, PlaysASentenceBackInRealTimeOnceTheSpeakerStops) {
  const std::vector<TVoiceDatagram> sentence =
      EncodeSpeech(testing::Voiced(16000), kCodecGsm164, 900);
  std::vector<std::tuple<int64_t, uint32_t, TVoiceDatagram>> arrivals;
  for (size_t k = 0; k < sentence.size(); ++k) {
    arrivals.emplace_back(kStart + static_cast<int64_t>(k) * 40000, 5, sentence[k]);
  }
  const int64_t last = std::get<0>(arrivals.back());
  TEchoBot bot;
  std::vector<TSent> sent = Drive(bot, arrivals, last + 4'000'000);
  ASSERT_EQ(sent.size(), sentence.size());
  EXPECT_EQ(Joined(sent), Joined(sentence));
  const int64_t begins = last + TEchoOptions{}.EndGapMicros;
  for (size_t k = 0; k < sent.size(); ++k) {
    EXPECT_EQ(sent[k].Datagram.FirstFrame, 2 * k);  // its own stream, numbered from 0
    EXPECT_EQ(sent[k].Datagram.Codec, kCodecGsm164);
    // On time to the poll: no earlier than due, within one poll after.
    const int64_t due = begins + static_cast<int64_t>(k) * 40000;
    EXPECT_GE(sent[k].At, due);
    EXPECT_LT(sent[k].At, due + 5000);
  }
  EXPECT_EQ(bot.Stats().Sentences, 1u);
  EXPECT_EQ(bot.NextWake(), std::numeric_limits<int64_t>::max());
}

TEST_F(EchoBot, LostFramesAreFilledAndSentencesTakeTurns) {
  const std::vector<TVoiceDatagram> a = EncodeSpeech(testing::Voiced(4000), kCodecGsm148, 0);
  const std::vector<TVoiceDatagram> b = EncodeSpeech(testing::Voiced(4000, 200), kCodecGsm164, 50);
  std::vector<std::tuple<int64_t, uint32_t, TVoiceDatagram>> arrivals;
  for (size_t k = 0; k < a.size(); ++k) {
    if (k == 2) continue;  // lost on the way: frames 8..11
    arrivals.emplace_back(kStart + 100000 + static_cast<int64_t>(k) * 80000, 1, a[k]);
  }
  for (size_t k = 0; k < b.size(); ++k)
    arrivals.emplace_back(kStart + static_cast<int64_t>(k) * 40000, 2, b[k]);
  std::sort(arrivals.begin(), arrivals.end(),
            [](const auto& x, const auto& y) { return std::get<0>(x) < std::get<0>(y); });
  TEchoBot bot;
  std::vector<TSent> sent = Drive(bot, arrivals, kStart + 5'000'000);
  EXPECT_EQ(bot.Stats().Sentences, 2u);
  // b, done first, plays first, then a: one after the other, each in its
  // own codec's packing.
  std::vector<TVoiceDatagram> first, second;
  for (const TSent& s : sent)
    (s.Datagram.Codec == kCodecGsm164 ? first : second).push_back(s.Datagram);
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  EXPECT_EQ(Joined(first), Joined(b));
  const int64_t b_ends = sent[first.size() - 1].At + 40000;
  EXPECT_GE(sent[first.size()].At, b_ends);
  // a's lost datagram comes back as its last frame before, four times.
  std::vector<uint8_t> expected = Joined(a);
  for (size_t f = 8; f < 12; ++f) {
    std::copy_n(expected.begin() + 7 * 33, 33, expected.begin() + static_cast<long>(f) * 33);
  }
  EXPECT_EQ(Joined(second), expected);
  uint16_t number = first.back().FirstFrame + 2;
  for (const TVoiceDatagram& d : second) {
    EXPECT_EQ(d.FirstFrame, number);  // the bot's stream counts on
    number = static_cast<uint16_t>(number + 4);
  }
}

TEST_F(EchoBot, ASentenceKeepsOnlyItsLastThirtySeconds) {
  TEchoOptions options;
  TEchoBot bot(options);
  const std::vector<TVoiceDatagram> one = EncodeSpeech(testing::Voiced(320), kCodecGsm164, 0);
  std::vector<std::tuple<int64_t, uint32_t, TVoiceDatagram>> arrivals;
  // 40 s of talk: 1000 datagrams, numbered on, all arriving 10 ms apart.
  for (uint32_t k = 0; k < 1000; ++k) {
    TVoiceDatagram d = one[0];
    d.FirstFrame = static_cast<uint16_t>(2 * k);
    arrivals.emplace_back(kStart + k * 10000, 3, d);
  }
  std::vector<TSent> sent = Drive(bot, arrivals, kStart + 50'000'000);
  EXPECT_EQ(bot.Stats().FramesSent, options.MaxSentenceFrames);
  EXPECT_EQ(sent.size(), options.MaxSentenceFrames / 2);
}

TEST_F(EchoBot, AtMostMaxSpeakersAreCollectedAndMaxQueuedWait) {
  TEchoOptions options;
  options.MaxSpeakers = 4;
  options.MaxQueued = 2;
  TEchoBot bot(options);
  const std::vector<TVoiceDatagram> one = EncodeSpeech(testing::Voiced(320), kCodecGsm164, 0);
  std::vector<std::tuple<int64_t, uint32_t, TVoiceDatagram>> arrivals;
  for (uint32_t speaker = 1; speaker <= 1000; ++speaker)
    arrivals.emplace_back(kStart, speaker, one[0]);
  Drive(bot, arrivals, kStart + 5'000'000);
  // Four were heard, all ending at once: one plays, two wait, one is
  // dropped; the other 996 were never collected.
  EXPECT_EQ(bot.Stats().Sentences, 3u);
  EXPECT_EQ(bot.Stats().Dropped, 1u);
  EXPECT_EQ(bot.Stats().FramesSent, 3u * 2);
}

}  // namespace
}  // namespace halvane
