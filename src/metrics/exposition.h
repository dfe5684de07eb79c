#pragma once
// TExposition: text in the Prometheus exposition format, version 0.0.4
// (served as "text/plain; version=0.0.4").
//
// A family is opened with its HELP and TYPE lines and its samples follow it,
// before the next family opens: a scrape must not see one name in two
// places. Label values and help texts are escaped as the format asks, so
// any text (a server's key) can go in. Names are the caller's constants and
// are not checked. A plain value object used by one thread.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/histogram.h"

namespace halvane {

using TLabels = std::vector<std::pair<std::string_view, std::string>>;

class TExposition {
 public:
  enum class TType { tCounter, tGauge, tHistogram };

  void Family(std::string_view name, TType type, std::string_view help);
  // A sample of the family last opened; `suffix` is appended to its name.
  void Sample(const TLabels& labels, double value, std::string_view suffix = {});
  void Sample(const TLabels& labels, uint64_t value, std::string_view suffix = {});
  // The _bucket (with "le"), _sum and _count samples of a histogram family.
  void Histogram(const TLabels& labels, const THistogram& histogram);

  const std::string& Text() const { return text_; }

 private:
  void BeginSample(const TLabels& labels, std::string_view suffix, std::string_view extra_name = {},
                   std::string_view extra_value = {});

  std::string family_;
  std::string text_;
};

// A value as the format writes it: the shortest text that reads back to
// the same double, "+Inf", "-Inf" or "NaN".
std::string FormatValue(double value);

}  // namespace halvane
