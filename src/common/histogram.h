#pragma once
// Histograms for monitoring: observations counted in fixed buckets by upper
// bound, as the monitoring systems read them.
//
// THistogram is a plain value, filled by one thread (a scrape that sorts the
// players' ping into buckets). TAtomicHistogram is filled by any thread and
// read by any other: each bucket, the count and the sum are independent
// relaxed atomics, so observing takes no lock and a reader sees each number
// whole, though not all of them at one instant.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

namespace halvane {

struct THistogram {
  // Ascending upper bounds; the last bucket, above every bound, is implied.
  std::vector<double> UpperBounds;
  // Observations at or below each bound (cumulative), one more entry for all
  // of them; kept the size of UpperBounds + 1.
  std::vector<uint64_t> Cumulative;
  double Sum = 0;

  THistogram() : THistogram(std::vector<double>{}) {}
  explicit THistogram(std::vector<double> upper_bounds);
  void Observe(double value);
  uint64_t Count() const { return Cumulative.back(); }
};

class TAtomicHistogram {
 public:
  explicit TAtomicHistogram(std::initializer_list<double> upper_bounds);
  TAtomicHistogram(const TAtomicHistogram&) = delete;
  TAtomicHistogram& operator=(const TAtomicHistogram&) = delete;

  void Observe(double value);
  // The counts so far as a plain histogram. The total is the sum of the
  // buckets read, so the cumulative counts always rise to it.
  THistogram Read() const;

 private:
  const std::vector<double> upper_bounds_;
  // Per bucket (not cumulative), one more for above the last bound.
  std::unique_ptr<std::atomic<uint64_t>[]> buckets_;
  std::atomic<double> sum_{0};
};

}  // namespace halvane
