/*
 * Maps the two GSM codec numbers to datagram sizes and explains why other codecs are refused. It
 * also splits speech into numbered GSM datagrams and checks received payloads against the same
 * layout.
 */
#include "audio/voice_layout.h"

#include <algorithm>
#include <stdexcept>

namespace halvane {

size_t GsmFramesPerDatagram(int codec) {
  if (codec == kCodecGsm148) return 4;
  if (codec == kCodecGsm164) return 2;
  return 0;
}

std::optional<std::string> CodecRefusal(int codec) {
  if (GsmFramesPerDatagram(codec) > 0) return std::nullopt;
  // The suggestion names both GSM codecs, with their names read from kCodecs.
  const std::string use = "use --codec " + std::to_string(kCodecGsm148) + " (" +
                          std::string(kCodecs[kCodecGsm148].Name) + ") or " +
                          std::to_string(kCodecGsm164) + " (" +
                          std::string(kCodecs[kCodecGsm164].Name) + ")";
  // Negative numbers skip the lookup and get the not-a-voice-codec message.
  if (const TCodecInfo* known = codec >= 0 ? FindCodec(static_cast<uint32_t>(codec)) : nullptr) {
    return "codec " + std::to_string(codec) + " (" + std::string(known->Name) +
           ") has no encoder in this client; " + use;
  }
  return "codec " + std::to_string(codec) + " is not a voice codec (0.." +
         std::to_string(kCodecCount - 1) + "); " + use;
}

std::vector<TVoiceDatagram> EncodeSpeech(std::span<const int16_t> samples, uint8_t codec,
                                         uint16_t first_frame) {
  const size_t per_datagram = GsmFramesPerDatagram(codec);
  if (per_datagram == 0) throw std::invalid_argument("EncodeSpeech: not a GSM codec");
  // One encoder serves the whole call, so every frame of the stream carries on the same codec
  // state.
  TGsmEncoder encoder;
  std::vector<TVoiceDatagram> out;
  uint16_t number = first_frame;
  const size_t per_datagram_samples = per_datagram * kGsmFrameSamples;
  // Rounds the sample count up to a whole datagram; 700 samples with codec 3 (320 samples per
  // datagram) pad to 960, that is six frames in three datagrams.
  const size_t padded =
      (samples.size() + per_datagram_samples - 1) / per_datagram_samples * per_datagram_samples;
  for (size_t start = 0; start < padded; start += kGsmFrameSamples) {
    // A frame starts zeroed, so the padding past the input is silence and a last partial frame is
    // filled with zeros.
    TGsmSamples frame{};
    if (start < samples.size()) {
      const size_t n = std::min(kGsmFrameSamples, samples.size() - start);
      std::copy_n(samples.begin() + start, n, frame.begin());
    }
    // A new datagram opens only when the current one is full, and it is stamped with the number of
    // its first frame.
    if (out.empty() || out.back().Frames() == per_datagram) {
      out.push_back({codec, number, {}});
    }
    const TGsmFrame bytes = encoder.Encode(frame);
    out.back().Data.insert(out.back().Data.end(), bytes.begin(), bytes.end());
    // The uint16_t number wraps at 65536, the same way the attribute word does.
    ++number;
  }
  return out;
}

std::optional<TGsmPayload> ParseGsmPayload(uint8_t attribute_byte, uint16_t attribute_word,
                                           std::span<const uint8_t> data) {
  const size_t per_datagram = GsmFramesPerDatagram(attribute_byte);
  // Rejects empty data, a partial frame and more frames than the codec's datagram holds; shorter
  // datagrams are accepted.
  if (per_datagram == 0 || data.empty() || data.size() % kGsmFrameBytes != 0 ||
      data.size() / kGsmFrameBytes > per_datagram) {
    return std::nullopt;
  }
  return TGsmPayload{attribute_byte, attribute_word, data};
}

}  // namespace halvane
