// The client's GSM datagrams against libgsm alone, and what a listener
// accepts from the network.
#include "audio/voice_layout.h"

#include <gtest/gtest.h>

#include "audio/gsm_codec.h"
#include "audio_signals.h"

namespace halvane {
namespace {

using testing::ReferenceEncode;
using testing::Voiced;

// Tests each GSM codec with its frames per datagram: codec 2 packs four 20 ms frames, codec 3 two.
TEST(VoiceLayout, DatagramsCarryLibgsmFramesNumberedAndPaddedToWholeDatagrams) {
  struct Case {
    uint8_t codec;
    size_t frames_per_datagram;
    size_t wire_bits_per_second;  // with the 16-byte header
  };
  for (const Case c : {Case{2, 4, 14800}, Case{3, 2, 16400}}) {
    SCOPED_TRACE(int(c.codec));
    // 11 frames and a half: the last datagram is filled up with silence.
    std::vector<int16_t> samples = Voiced(11 * kGsmFrameSamples + 80);
    // Numbering starts at 65530 so the 16-bit frame counter wraps within a dozen frames.
    std::vector<TVoiceDatagram> datagrams = EncodeSpeech(samples, c.codec, 65530);
    // 11.5 frames round up to 12, then to whole datagrams: codec 2 gives (12+3)/4*4 = 12 frames in
    // 3 datagrams, codec 3 gives (12+1)/2*2 = 12 frames in 6.
    const size_t frames =
        (12 + c.frames_per_datagram - 1) / c.frames_per_datagram * c.frames_per_datagram;
    ASSERT_EQ(datagrams.size(), frames / c.frames_per_datagram);

    std::vector<int16_t> padded = samples;
    padded.resize(frames * kGsmFrameSamples, 0);
    // The reference is libgsm run over the same zero-padded input, so the padding must match what
    // EncodeSpeech adds.
    const std::vector<uint8_t> reference = ReferenceEncode(padded);
    std::vector<uint8_t> joined;
    uint16_t number = 65530;
    for (const TVoiceDatagram& d : datagrams) {
      EXPECT_EQ(d.Codec, c.codec);
      EXPECT_EQ(d.FirstFrame, number);  // counts on through 65535 to 0
      EXPECT_EQ(d.Data.size(), c.frames_per_datagram * kGsmFrameBytes);
      number = static_cast<uint16_t>(number + c.frames_per_datagram);
      joined.insert(joined.end(), d.Data.begin(), d.Data.end());
      // The codec's name is its rate on the wire.
      const size_t datagram_ms = 20 * c.frames_per_datagram;
      // For codec 3: (16 + 2*33) bytes * 8 = 656 bits per 40 ms, which is 16400 bit/s. For codec
      // 2: (16 + 4*33) * 8 = 1184 bits per 80 ms, which is 14800 bit/s.
      EXPECT_EQ((16 + d.Data.size()) * 8 * 1000 / datagram_ms, c.wire_bits_per_second);
    }
    // The payloads joined in order are byte for byte libgsm's stream, with no per-datagram framing
    // inside Data.
    EXPECT_EQ(joined, reference);
  }
}

TEST(VoiceLayout, CodecsWithoutAnEncoderAreRefusedByName) {
  struct Case {
    int codec;
    const char* says;  // empty: accepted
  };
  const Case cases[] = {
      {0,
       "codec 0 (CELP 5.1) has no encoder in this client; use --codec 2 (GSM 14.8) or 3 (GSM "
       "16.4)"},
      {1, "codec 1 (CELP 6.3) has no encoder"},
      {4, "codec 4 (Windows CELP 5.2) has no encoder"},
      {5, "codec 5 is not a voice codec (0..4)"},
      {-1, "codec -1 is not a voice codec"},
      {2, ""},
      {3, ""},
  };
  for (const Case& c : cases) {
    std::optional<std::string> refusal = CodecRefusal(c.codec);
    if (*c.says == '\0') {
      EXPECT_FALSE(refusal) << c.codec;
    } else {
      ASSERT_TRUE(refusal) << c.codec;
      // rfind at position 0 is a prefix test, so each case names only the start of the message.
      EXPECT_EQ(refusal->rfind(c.says, 0), 0u) << *refusal;
    }
  }
  // EncodeSpeech throws for codec 0, which CodecRefusal rejects.
  EXPECT_THROW(EncodeSpeech(Voiced(320), 0), std::invalid_argument);
}

TEST(VoiceLayout, ListenerTakesOnlyWholeFramesOfAGsmCodec) {
  struct Case {
    uint8_t attribute_byte;
    size_t bytes;
    bool accepted;
  };
  // Sizes must be whole 33-byte frames, from one up to the codec's own frames per datagram. Codecs
  // other than 2 and 3 are refused.
  const Case cases[] = {
      {3, 33, true},   {3, 66, true},  {2, 132, true}, {2, 33, true},
      {3, 99, false},   // more frames than codec 3 packs
      {2, 165, false},  // more than codec 2 packs
      {3, 0, false},   {3, 32, false}, {3, 34, false}, {2, 100, false},
      {0, 33, false},  {1, 33, false}, {4, 33, false}, {255, 33, false},
  };
  // One filled buffer serves every case, so acceptance turns only on codec and length.
  std::vector<uint8_t> data(200, 0xD5);
  for (const Case& c : cases) {
    std::optional<TGsmPayload> p =
        ParseGsmPayload(c.attribute_byte, 7, std::span(data).first(c.bytes));
    EXPECT_EQ(p.has_value(), c.accepted) << int(c.attribute_byte) << " " << c.bytes;
    if (p) {
      EXPECT_EQ(p->Frames(), c.bytes / kGsmFrameBytes);
      EXPECT_EQ(p->FirstFrame, 7);
    }
  }
}

TEST(GsmCodec, DecoderRefusesAFrameWithoutTheSignatureAndStaysUsable) {
  std::vector<int16_t> samples = Voiced(2 * kGsmFrameSamples);
  TGsmEncoder encoder;
  TGsmSamples first;
  std::copy_n(samples.begin(), kGsmFrameSamples, first.begin());
  const TGsmFrame good = encoder.Encode(first);
  TGsmFrame bad{};  // signature nibble 0, not 0xD
  TGsmDecoder decoder;
  TGsmSamples out;
  // Prefilling with 1 makes the zeroing on refusal observable.
  out.fill(1);
  EXPECT_FALSE(decoder.Decode(bad, out));
  EXPECT_EQ(out, TGsmSamples{});
  // A fresh libgsm decode of the good frame is the reference, so the refused frame must not have
  // changed the decoder's state.
  EXPECT_TRUE(decoder.Decode(good, out));
  EXPECT_EQ(std::vector<int16_t>(out.begin(), out.end()),
            testing::ReferenceDecode(std::span(good.data(), good.size())));
}

}  // namespace
}  // namespace halvane
