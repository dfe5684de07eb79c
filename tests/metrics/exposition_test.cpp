// The exposition text: values, escaping, histograms, and the whole page as
// rendered from a server's record (one place per family, bounded labels,
// one label per rejection reason that moves with its count).
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "metrics/exposition.h"
#include "metrics/process_metrics.h"
#include "voice/bare_server.h"
#include "voice/rejects.h"

namespace halvane::testing {
namespace {

// Whole numbers get no decimal point, a 17-digit value keeps all its digits, large values take
// exponent form, and infinities and NaN are written as +Inf, -Inf and NaN.
TEST(Exposition, ValuesAreWrittenShortestAndSpecialValuesByName) {
  const std::pair<double, const char*> cases[] = {
      {0, "0"},           {1, "1"},
      {0.1, "0.1"},       {1797166606.3874872, "1797166606.3874872"},
      {-2.5, "-2.5"},     {1e21, "1e+21"},
      {INFINITY, "+Inf"}, {-INFINITY, "-Inf"},
      {NAN, "NaN"}};
  for (const auto& [value, text] : cases) EXPECT_EQ(FormatValue(value), text) << text;
}

TEST(Exposition, LabelValuesAndHelpAreEscaped) {
  TExposition out;
  // Help text has its backslashes doubled and its newlines written as \n, but its quotes are left
  // alone; label values on the next line also get their quotes escaped.
  out.Family("halvane_x", TExposition::TType::tGauge, "a \\ b\nc \"q\"");
  out.Sample({{"server", "a\"b\\c\nd"}, {"port", "1"}}, uint64_t{7});
  // With no labels there are no braces, and the suffix is appended to the family name.
  out.Sample({}, 0.5, "_sum");
  EXPECT_EQ(out.Text(),
            "# HELP halvane_x a \\\\ b\\nc \"q\"\n"
            "# TYPE halvane_x gauge\n"
            "halvane_x{server=\"a\\\"b\\\\c\\nd\",port=\"1\"} 7\n"
            "halvane_x_sum 0.5\n");
}

TEST(Exposition, AHistogramHasCumulativeBucketsUpToInfThenSumAndCount) {
  // Upper bounds are inclusive: 0.05 and 0.1 fall in le=0.1, giving 2; 0.5 raises le=1 to 3; 3.0
  // appears only in +Inf, giving 4. The sum is 0.05+0.1+0.5+3.0 = 3.65.
  THistogram h({0.1, 1});
  for (double v : {0.05, 0.1, 0.5, 3.0}) h.Observe(v);
  TExposition out;
  out.Family("halvane_h_seconds", TExposition::TType::tHistogram, "h");
  // The le label is added after the caller's labels.
  out.Histogram({{"server", "s"}}, h);
  EXPECT_EQ(out.Text(),
            "# HELP halvane_h_seconds h\n"
            "# TYPE halvane_h_seconds histogram\n"
            "halvane_h_seconds_bucket{server=\"s\",le=\"0.1\"} 2\n"
            "halvane_h_seconds_bucket{server=\"s\",le=\"1\"} 3\n"
            "halvane_h_seconds_bucket{server=\"s\",le=\"+Inf\"} 4\n"
            "halvane_h_seconds_sum{server=\"s\"} 3.65\n"
            "halvane_h_seconds_count{server=\"s\"} 4\n");
}

TEST(Exposition, AnAtomicHistogramReadsAsThePlainOne) {
  TAtomicHistogram atomic{0.1, 1};
  THistogram plain({0.1, 1});
  // 0.1 and 1.0 lie exactly on bounds, 0.10001 lies just above one, and 1e9 lands only in the last
  // bucket.
  for (double v : {0.0, 0.1, 0.10001, 1.0, 2.0, 1e9}) {
    atomic.Observe(v);
    plain.Observe(v);
  }
  const THistogram read = atomic.Read();
  EXPECT_EQ(read.Cumulative, plain.Cumulative);
  EXPECT_EQ(read.UpperBounds, plain.UpperBounds);
  // The sums are compared within a few units in the last place, so a sum added up in a different
  // order still matches.
  EXPECT_DOUBLE_EQ(read.Sum, plain.Sum);
  EXPECT_EQ(read.Count(), 6u);
}

// The page of a process with two servers, as lines.
struct TPage {
  std::vector<std::string> lines;
  // Sample lines by their text up to the value.
  std::map<std::string, std::string> values;
};

// Keys are the text before the last space, since label values such as "server_cfg A" contain
// spaces. A repeated key keeps the later value, and comment and empty lines go only into lines.
TPage Parse(const std::string& text) {
  TPage page;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    page.lines.push_back(line);
    if (line.empty() || line[0] == '#') continue;
    const size_t space = line.rfind(' ');
    page.values[line.substr(0, space)] = line.substr(space + 1);
  }
  return page;
}

// The second config name contains quotes, so its label must come out escaped.
TMetricsSnapshot TwoServers(TBareServer& a, TBareServer& b) {
  TMetricsSnapshot snapshot;
  snapshot.Process.Version = "2.0.17.17 Win32";
  snapshot.Process.ServersRunning = 2;
  snapshot.Process.Saves = TSaveStats{};
  snapshot.Servers.push_back(SampleServer("server_cfg A", a.server));
  snapshot.Servers.push_back(SampleServer("server_cfg \"B\"", b.server));
  return snapshot;
}

// Each TYPE line opens a family that may appear only once, and it must be a counter exactly when
// its name ends in _total. Every sample after it must belong to that family, histograms through
// _bucket, _sum and _count, and may carry only labels from the allowed set.
TEST(Exposition, EachFamilyIsInOnePlaceWithItsTypeAndOnlyBoundedLabels) {
  TBareServer a, b;
  const TPage page = Parse(RenderMetrics(TwoServers(a, b)));
  const std::regex type_line("# TYPE (halvane_[a-z_]+) (counter|gauge|histogram)");
  const std::regex sample_line("(halvane_[a-z_]+)(\\{(.*)\\})? [-+0-9.eInfNa]+");
  // A label is name="value", with any escaped character allowed inside the value, followed by an
  // optional comma.
  const std::regex label("([a-z_]+)=\"(?:[^\"\\\\]|\\\\.)*\",?");
  const std::set<std::string> allowed{"server", "port", "reason",  "result",
                                      "codec",  "le",   "version", "state"};
  std::set<std::string> families;
  std::string current;
  std::string current_type;
  for (const std::string& line : page.lines) {
    std::smatch m;
    // rfind from position 0 is a starts-with test.
    if (line.rfind("# HELP ", 0) == 0) continue;
    if (std::regex_match(line, m, type_line)) {
      current = m[1];
      current_type = m[2];
      EXPECT_TRUE(families.insert(current).second) << "twice: " << current;
      EXPECT_EQ(current.starts_with("halvane_") && current.ends_with("_total"),
                current_type == "counter")
          << current;
      continue;
    }
    // A line that is neither help, type nor sample stops the test. A sample before the first TYPE
    // line fails the name check, because current is still empty.
    ASSERT_TRUE(std::regex_match(line, m, sample_line)) << line;
    const std::string name = m[1];
    if (current_type == "histogram") {
      EXPECT_TRUE(name == current + "_bucket" || name == current + "_sum" ||
                  name == current + "_count")
          << line;
    } else {
      EXPECT_EQ(name, current) << line;
    }
    const std::string labels = m[3];
    for (std::sregex_iterator it(labels.begin(), labels.end(), label), end; it != end; ++it) {
      EXPECT_TRUE(allowed.count((*it)[1])) << line;
    }
  }
  for (const char* family : {"halvane_build_info",
                             "halvane_process_start_time_seconds",
                             "halvane_virtual_servers",
                             "halvane_query_connections_open",
                             "halvane_web_sessions_open",
                             "halvane_log_lines_written_total",
                             "halvane_log_lines_left_out_total",
                             "halvane_database_saves_total",
                             "halvane_database_save_failures_total",
                             "halvane_database_save_duration_seconds",
                             "halvane_database_generations_unsaved",
                             "halvane_players_online",
                             "halvane_channels",
                             "halvane_logins_total",
                             "halvane_voice_frames_received_total",
                             "halvane_voice_copies_relayed_total",
                             "halvane_commands_received_total",
                             "halvane_datagrams_received_total",
                             "halvane_datagrams_sent_total",
                             "halvane_received_bytes_total",
                             "halvane_sent_bytes_total",
                             "halvane_datagrams_rejected_total",
                             "halvane_command_resends_total",
                             "halvane_connections_timed_out_total",
                             "halvane_player_packet_loss_ratio",
                             "halvane_player_ping_seconds"}) {
    EXPECT_TRUE(families.count(family)) << family;
  }
  // Each bare server shows one player, one channel, port 8767 and one ping observation; the quoted
  // name is looked up in its escaped form.
  EXPECT_EQ(page.values.at("halvane_players_online{server=\"server_cfg A\",port=\"8767\"}"), "1");
  EXPECT_EQ(page.values.at("halvane_players_online{server=\"server_cfg \\\"B\\\"\",port=\"8767\"}"),
            "1");
  EXPECT_EQ(page.values.at("halvane_channels{server=\"server_cfg A\",port=\"8767\"}"), "1");
  EXPECT_EQ(
      page.values.at("halvane_player_ping_seconds_count{server=\"server_cfg A\",port=\"8767\"}"),
      "1");
}

// For each reject reason, counting one datagram on server A must move exactly one sample, and by
// exactly one.
TEST(Exposition, ADatagramOfEachReasonAddsOneToItsLabelOnly) {
  TBareServer a, b;
  for (size_t i = 0; i < kRejectReasonCount; ++i) {
    const auto reason = static_cast<TRejectReason>(i);
    SCOPED_TRACE(RejectName(reason));
    const TPage before = Parse(RenderMetrics(TwoServers(a, b)));
    CountRejected(a.record, reason, "127.0.0.1", 9);
    const TPage after = Parse(RenderMetrics(TwoServers(a, b)));
    int moved = 0;
    for (const auto& [sample, value] : after.values) {
      // A rejection also writes a log line, which moves the process-wide log line counts.
      if (sample.starts_with("halvane_log_lines")) continue;  // the debug line
      // at() throws for a sample that was absent before, so each reason's sample must already be
      // on the page before its first rejection.
      if (value == before.values.at(sample)) continue;
      ++moved;
      EXPECT_EQ(sample,
                "halvane_datagrams_rejected_total{server=\"server_cfg A\",port=\"8767\","
                "reason=\"" +
                    std::string(RejectName(reason)) + "\"}");
      EXPECT_EQ(std::stoull(value), std::stoull(before.values.at(sample)) + 1);
    }
    EXPECT_EQ(moved, 1);
  }
}

}  // namespace
}  // namespace halvane::testing
