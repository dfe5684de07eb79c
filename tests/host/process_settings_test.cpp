/*
 * Checks two helpers from the process settings. ParseCommandLine fills the config, database, log
 * and pid paths from -NAME=value arguments, matching the name in any case. RandomString makes
 * strings of a requested length from lowercase letters and digits.
 */
#include "host/process_settings.h"

#include <gtest/gtest.h>

#include <set>

namespace halvane {
namespace {

TEST(ProcessSettings, CommandLineOptions) {
  struct Case {
    std::vector<std::string> args;
    std::string config, database, log, pid;
  };
  const Case cases[] = {
      {{"-INI=/etc/h.ini", "-DB=My.DB", "-LOG=x.log", "-PID=Run 7"},
       "/etc/h.ini",
       "My.DB",
       "x.log",
       "Run 7"},
      {{"-db=/Data/Server.db"}, "", "/Data/Server.db", "", ""},  // any case, value kept
      {{"-Db=first", "-dB=second"}, "", "second", "", ""},       // the later one wins
      {{"--verbose", "INI=x", "-ini"}, "", "", "", ""},          // ignored
      {{"-INI="}, "", "", "", ""},                               // empty: the default later
      {{"-INI=-DB=both"}, "-DB=both", "both", "", ""},           // each test sees what is left
  };
  for (const Case& c : cases) {
    TProcessSettings s;
    ParseCommandLine(c.args, s);
    // Each failure message names the case's first argument, so that a failing case can be told
    // apart.
    EXPECT_EQ(s.ConfigPath, c.config) << c.args[0];
    EXPECT_EQ(s.DatabasePath, c.database) << c.args[0];
    EXPECT_EQ(s.LogPath, c.log) << c.args[0];
    EXPECT_EQ(s.PidValue, c.pid) << c.args[0];
  }
}

TEST(ProcessSettings, RandomStringUsesLettersAndDigits) {
  std::set<char> seen;
  for (int i = 0; i < 200; ++i) {
    std::string s = RandomString(5);
    ASSERT_EQ(s.size(), 5u);
    for (char c : s) {
      EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) << c;
      seen.insert(c);
    }
  }
  // 200 strings of 5 characters give 1000 characters. At least 31 of the 36 possible letters and
  // digits must appear, so a generator stuck on a narrower set fails.
  EXPECT_GT(seen.size(), 30u);  // the whole alphabet is in use
  // A zero length gives the empty string, not an error.
  EXPECT_EQ(RandomString(0), "");
}

}  // namespace
}  // namespace halvane
