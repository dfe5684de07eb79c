#pragma once
// Relay latency samples (microseconds) and their percentiles. Not
// thread-safe: each receiving thread fills its own and they are merged.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace halvane {

class TLatencyStats {
 public:
  void Add(int64_t micros) { samples_.push_back(micros); }
  void Merge(const TLatencyStats& other);
  size_t Count() const { return samples_.size(); }
  // The sample below which `fraction` (0..1) of the samples lie (nearest
  // rank); 0 without samples. Sorts the samples.
  int64_t Percentile(double fraction);
  int64_t Max() const;

 private:
  std::vector<int64_t> samples_;
  bool sorted_ = false;
};

}  // namespace halvane
