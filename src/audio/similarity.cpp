/*
 * Scores how well a reference matches a recording at some delay. A coarse search over per-block
 * energy envelopes picks a block lag, then a sample-level search near it picks the exact lag by
 * correlation. CompareAt supplies the correlation and SNR at each tried lag.
 */
#include "audio/similarity.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace halvane {

namespace {

constexpr size_t kBlock = 160;

std::vector<double> Envelope(std::span<const int16_t> samples) {
  // One sum of absolute sample values per 160-sample block, with the last block partial; 161
  // samples give 2 blocks.
  std::vector<double> out((samples.size() + kBlock - 1) / kBlock, 0.0);
  for (size_t i = 0; i < samples.size(); ++i) out[i / kBlock] += std::abs(double(samples[i]));
  return out;
}

double Normalised(const std::vector<double>& a, const std::vector<double>& b, size_t offset) {
  double ab = 0, aa = 0, bb = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    // Envelope blocks past the recording's end count as zero.
    const double y = offset + i < b.size() ? b[offset + i] : 0.0;
    ab += a[i] * y;
    aa += a[i] * a[i];
    bb += y * y;
  }
  // If either side is all silence, the result is 0 instead of a division by zero.
  return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0.0;
}

}  // namespace

TSimilarity CompareAt(std::span<const int16_t> reference, std::span<const int16_t> recording,
                      int64_t lag, size_t from, size_t to) {
  double ab = 0, aa = 0, bb = 0, diff = 0;
  to = std::min(to, reference.size());
  for (size_t i = from; i < to; ++i) {
    const int64_t j = lag + static_cast<int64_t>(i);
    const double x = reference[i];
    const double y = j >= 0 && j < static_cast<int64_t>(recording.size()) ? recording[j] : 0.0;
    ab += x * y;
    aa += x * x;
    bb += y * y;
    diff += (x - y) * (x - y);
  }
  TSimilarity s;
  s.Lag = lag;
  s.Correlation = aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0.0;
  // An exact match makes the difference zero and the SNR infinite.
  s.SnrDb = diff > 0 ? 10 * std::log10(aa / diff) : std::numeric_limits<double>::infinity();
  return s;
}

TSimilarity CompareAligned(std::span<const int16_t> reference, std::span<const int16_t> recording,
                           int64_t max_lag) {
  const std::vector<double> ref_env = Envelope(reference);
  const std::vector<double> rec_env = Envelope(recording);
  int64_t best_block = 0;
  // Starting below the lowest possible correlation of -1 lets the first block lag always win.
  double best = -2;
  for (int64_t b = 0; b * int64_t(kBlock) <= max_lag; ++b) {
    const double c = Normalised(ref_env, rec_env, static_cast<size_t>(b));
    if (c > best) {
      best = c;
      best_block = b;
    }
  }
  // The envelope fixes the lag to within a block or so; the samples decide.
  TSimilarity found;
  found.Correlation = -2;
  const int64_t centre = best_block * int64_t(kBlock);
  // The search covers two blocks either side of the envelope's best lag, clamped to 0..max_lag;
  // for best block 3, centre 480 gives lags 160..800.
  for (int64_t lag = std::max<int64_t>(0, centre - 2 * int64_t(kBlock));
       lag <= std::min(max_lag, centre + 2 * int64_t(kBlock)); ++lag) {
    TSimilarity s = CompareAt(reference, recording, lag, 0, reference.size());
    if (s.Correlation > found.Correlation) found = s;
  }
  return found;
}

}  // namespace halvane
