#pragma once
// GSM 06.10 full rate through libgsm: 160 samples of 8 kHz 16-bit audio
// (20 ms) to one 33-byte frame and back. Encoder and decoder keep state
// from frame to frame, so each stream needs its own.
//
// Thread safety: an encoder or decoder belongs to one thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

typedef struct gsm_state* gsm;

namespace halvane {

inline constexpr int kVoiceSampleRate = 8000;
inline constexpr size_t kGsmFrameSamples = 160;
inline constexpr size_t kGsmFrameBytes = 33;

using TGsmFrame = std::array<uint8_t, kGsmFrameBytes>;
using TGsmSamples = std::array<int16_t, kGsmFrameSamples>;

class TGsmEncoder {
 public:
  TGsmEncoder();
  ~TGsmEncoder();
  TGsmEncoder(const TGsmEncoder&) = delete;
  TGsmEncoder& operator=(const TGsmEncoder&) = delete;

  TGsmFrame Encode(const TGsmSamples& samples);

 private:
  gsm state_;
};

class TGsmDecoder {
 public:
  TGsmDecoder();
  ~TGsmDecoder();
  TGsmDecoder(const TGsmDecoder&) = delete;
  TGsmDecoder& operator=(const TGsmDecoder&) = delete;

  // false (and silence) for a frame without GSM's signature nibble.
  bool Decode(std::span<const uint8_t, kGsmFrameBytes> frame, TGsmSamples& samples);

 private:
  gsm state_;
};

}  // namespace halvane
