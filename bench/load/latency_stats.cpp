/*
 * Holds raw samples. Merge appends another set and clears sorted_, and Percentile sorts only while
 * sorted_ is false, then picks a sample by nearest rank.
 */
#include "latency_stats.h"

#include <algorithm>
#include <cmath>

namespace halvane {

void TLatencyStats::Merge(const TLatencyStats& other) {
  samples_.insert(samples_.end(), other.samples_.begin(), other.samples_.end());
  sorted_ = false;
}

int64_t TLatencyStats::Percentile(double fraction) {
  if (samples_.empty()) return 0;
  if (!sorted_) {
    std::sort(samples_.begin(), samples_.end());
    sorted_ = true;
  }
  // For example, with 10 samples and fraction 0.99, ceil(9.9) gives rank 10, the largest sample.
  // Fraction 0 is clamped to rank 1, the smallest.
  size_t rank = static_cast<size_t>(std::ceil(fraction * static_cast<double>(samples_.size())));
  rank = std::clamp<size_t>(rank, 1, samples_.size());
  return samples_[rank - 1];
}

int64_t TLatencyStats::Max() const {
  return samples_.empty() ? 0 : *std::max_element(samples_.begin(), samples_.end());
}

}  // namespace halvane
