#pragma once
// How closely a recording matches a reference that sits somewhere inside it
// (a listener's file starts before the speaker does). Used by the tests and
// the end-to-end check of the client's audio path.
//
// Pure; thread-safe.

#include <cstdint>
#include <span>

namespace halvane {

struct TSimilarity {
  int64_t Lag = 0;         // recording[Lag + i] lines up with reference[i]
  double Correlation = 0;  // normalised cross-correlation at Lag, -1..1
  double SnrDb = 0;        // reference energy over difference energy, dB
};

// Finds the lag (0..max_lag) where the reference lines up best, coarsely by
// the 20 ms energy envelopes, then to the sample; samples past the end of
// the recording count as silence.
TSimilarity CompareAligned(std::span<const int16_t> reference, std::span<const int16_t> recording,
                           int64_t max_lag);
// The figures at a given lag, over reference[from, to).
TSimilarity CompareAt(std::span<const int16_t> reference, std::span<const int16_t> recording,
                      int64_t lag, size_t from, size_t to);

}  // namespace halvane
