#pragma once
// Test signals, and GSM 06.10 done with libgsm alone, outside the code under
// test, as the reference the client's path is held against.

#include <gsm.h>

#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "audio/gsm_codec.h"

namespace halvane::testing {

// Speech-like 8 kHz audio: two partials whose pitch and loudness move, in
// syllables of about 200 ms.
inline std::vector<int16_t> Voiced(size_t samples, double base_hz = 140) {
  std::vector<int16_t> out(samples);
  double phase1 = 0, phase2 = 0;
  for (size_t i = 0; i < samples; ++i) {
    const double t = static_cast<double>(i) / kVoiceSampleRate;
    const double pitch = base_hz * (1.0 + 0.2 * std::sin(2 * M_PI * 1.3 * t));
    phase1 += 2 * M_PI * pitch / kVoiceSampleRate;
    phase2 += 2 * M_PI * 5.3 * pitch / kVoiceSampleRate;
    const double syllable = 0.55 + 0.45 * std::sin(2 * M_PI * 2.5 * t);
    out[i] = static_cast<int16_t>(9000 * syllable * (std::sin(phase1) + 0.4 * std::sin(phase2)));
  }
  return out;
}

// Whole 33-byte frames of `samples` (cut to whole frames), one libgsm state.
inline std::vector<uint8_t> ReferenceEncode(std::span<const int16_t> samples) {
  gsm state = gsm_create();
  std::vector<uint8_t> out;
  for (size_t at = 0; at + kGsmFrameSamples <= samples.size(); at += kGsmFrameSamples) {
    gsm_signal in[kGsmFrameSamples];
    gsm_byte frame[kGsmFrameBytes];
    std::copy_n(samples.begin() + at, kGsmFrameSamples, in);
    gsm_encode(state, in, frame);
    out.insert(out.end(), frame, frame + kGsmFrameBytes);
  }
  gsm_destroy(state);
  return out;
}

inline std::vector<int16_t> ReferenceDecode(std::span<const uint8_t> frames) {
  gsm state = gsm_create();
  std::vector<int16_t> out;
  for (size_t at = 0; at + kGsmFrameBytes <= frames.size(); at += kGsmFrameBytes) {
    gsm_byte frame[kGsmFrameBytes];
    gsm_signal samples[kGsmFrameSamples];
    std::copy_n(frames.begin() + at, kGsmFrameBytes, frame);
    gsm_decode(state, frame, samples);
    out.insert(out.end(), samples, samples + kGsmFrameSamples);
  }
  gsm_destroy(state);
  return out;
}

}  // namespace halvane::testing
