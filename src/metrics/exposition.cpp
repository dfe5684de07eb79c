/*
 * Builds exposition text by appending to text_. Family writes the HELP and TYPE lines and stores
 * the name in family_. BeginSample writes that name, plus a suffix, then the labels and a space;
 * Sample and Histogram then add the value. Every sample therefore takes the name of the family
 * opened last, so a family must be opened before its samples.
 */
#include "metrics/exposition.h"

#include <charconv>
#include <cmath>

namespace halvane {

namespace {

// The switch names each enumerator; "untyped" is reached only for a value outside them.
std::string_view TypeName(TExposition::TType type) {
  switch (type) {
    case TExposition::TType::tCounter:
      return "counter";
    case TExposition::TType::tGauge:
      return "gauge";
    case TExposition::TType::tHistogram:
      return "histogram";
  }
  return "untyped";
}

// Backslash and line feed in help texts; the double quote too in label values.
void AppendEscaped(std::string& out, std::string_view text, bool quote) {
  for (char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (quote && c == '"') {
      out += "\\\"";
    } else {
      out += c;
    }
  }
}

}  // namespace

// Non-finite values are handled first because std::to_chars would write "inf" or "nan" rather than
// the format's spellings. Without a format argument, std::to_chars writes the shortest text that
// reads back to the same double, for example 0.1 as "0.1", 1.0 as "1" and 1e21 as "1e+21".
std::string FormatValue(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

void TExposition::Family(std::string_view name, TType type, std::string_view help) {
  family_ = name;
  text_ += "# HELP ";
  text_ += name;
  text_ += ' ';
  // Help text is escaped without quote escaping; only label values escape the double quote.
  AppendEscaped(text_, help, false);
  text_ += "\n# TYPE ";
  text_ += name;
  text_ += ' ';
  text_ += TypeName(type);
  text_ += '\n';
}

void TExposition::BeginSample(const TLabels& labels, std::string_view suffix,
                              std::string_view extra_name, std::string_view extra_value) {
  text_ += family_;
  text_ += suffix;
  // Braces appear only if there is some label; a sample with none is written as "name value".
  if (!labels.empty() || !extra_name.empty()) {
    text_ += '{';
    bool first = true;
    const auto add = [&](std::string_view name, std::string_view value) {
      if (!first) text_ += ',';
      first = false;
      text_ += name;
      text_ += "=\"";
      AppendEscaped(text_, value, true);
      text_ += '"';
    };
    for (const auto& [name, value] : labels) add(name, value);
    // The extra label goes after the caller's labels. For example, labels server="a" with le 0.5
    // give name_bucket{server="a",le="0.5"}.
    if (!extra_name.empty()) add(extra_name, extra_value);
    text_ += '}';
  }
  text_ += ' ';
}

void TExposition::Sample(const TLabels& labels, double value, std::string_view suffix) {
  BeginSample(labels, suffix);
  text_ += FormatValue(value);
  text_ += '\n';
}

void TExposition::Sample(const TLabels& labels, uint64_t value, std::string_view suffix) {
  BeginSample(labels, suffix);
  text_ += std::to_string(value);
  text_ += '\n';
}

// Each Cumulative entry is written as-is. An entry that has no bound in UpperBounds gets
// le="+Inf". For example, bounds {0.1, 0.2} with Cumulative {1, 3, 4} give le "0.1", "0.2" and
// "+Inf".
void TExposition::Histogram(const TLabels& labels, const THistogram& histogram) {
  for (size_t i = 0; i < histogram.Cumulative.size(); ++i) {
    const double bound = i < histogram.UpperBounds.size() ? histogram.UpperBounds[i] : INFINITY;
    BeginSample(labels, "_bucket", "le", FormatValue(bound));
    text_ += std::to_string(histogram.Cumulative[i]);
    text_ += '\n';
  }
  Sample(labels, histogram.Sum, "_sum");
  Sample(labels, histogram.Count(), "_count");
}

}  // namespace halvane
