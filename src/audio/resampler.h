#pragma once
// Sample-rate conversion through libsamplerate (its medium sinc converter:
// clean enough for 8 kHz speech, fast enough for hours of input).
//
// Pure; thread-safe.

#include <span>
#include <vector>

namespace halvane {

// Mono `samples` from `from_rate` to `to_rate` Hz. Throws EAudio (see
// audio_file.h) when the converter refuses the ratio (libsamplerate takes
// at most a factor of 256 either way) or fails.
std::vector<float> Resample(std::span<const float> samples, int from_rate, int to_rate);

}  // namespace halvane
