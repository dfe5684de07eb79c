/*
 * Counts observations into buckets by upper bound. THistogram keeps cumulative counts for a single
 * owner, while TAtomicHistogram keeps per-bucket atomic counts that Read turns into a cumulative
 * THistogram snapshot.
 */
#include "common/histogram.h"

#include <algorithm>

namespace halvane {

namespace {

// The bucket of `value`: the first bound at or above it, else the last one.
size_t BucketOf(const std::vector<double>& upper_bounds, double value) {
  // A value above every bound gets index size(), the extra overflow bucket: with bounds {1, 5,
  // 10}, 5 lands in 1 and 12 in 3.
  return static_cast<size_t>(std::lower_bound(upper_bounds.begin(), upper_bounds.end(), value) -
                             upper_bounds.begin());
}

}  // namespace

THistogram::THistogram(std::vector<double> upper_bounds)
    : UpperBounds(std::move(upper_bounds)), Cumulative(UpperBounds.size() + 1, 0) {}

void THistogram::Observe(double value) {
  // Incrementing from the value's bucket to the end makes Cumulative[i] the count of values at or
  // below bound i.
  for (size_t i = BucketOf(UpperBounds, value); i < Cumulative.size(); ++i) ++Cumulative[i];
  Sum += value;
}

TAtomicHistogram::TAtomicHistogram(std::initializer_list<double> upper_bounds)
    : upper_bounds_(upper_bounds),
      buckets_(std::make_unique<std::atomic<uint64_t>[]>(upper_bounds_.size() + 1)) {}

void TAtomicHistogram::Observe(double value) {
  buckets_[BucketOf(upper_bounds_, value)].fetch_add(1, std::memory_order_relaxed);
  sum_.fetch_add(value, std::memory_order_relaxed);
}

THistogram TAtomicHistogram::Read() const {
  THistogram histogram(upper_bounds_);
  uint64_t running = 0;
  for (size_t i = 0; i <= upper_bounds_.size(); ++i) {
    running += buckets_[i].load(std::memory_order_relaxed);
    histogram.Cumulative[i] = running;
  }
  histogram.Sum = sum_.load(std::memory_order_relaxed);
  return histogram;
}

}  // namespace halvane
