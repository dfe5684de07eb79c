#include "common/text.h"

#include <gtest/gtest.h>

namespace halvane {
namespace {

TEST(Text, ReplaceTextAllIgnoresCaseAndReplacesEveryOccurrence) {
  EXPECT_EQ(ReplaceTextAll("a%1b%1c", "%1", "X"), "aXbXc");
  EXPECT_EQ(ReplaceTextAll("<TITLE>x</title>", "<title>", "["), "[x</title>");
  EXPECT_EQ(ReplaceTextAll("abc", "", "Z"), "abc");
  // Replacement text is not searched again.
  EXPECT_EQ(ReplaceTextAll("aa", "a", "aa"), "aaaa");
}

TEST(Text, ParseIntAcceptsOnlyWholeDecimalIntegers) {
  long long v = 0;
  EXPECT_TRUE(ParseInt(" 42 ", v));
  EXPECT_EQ(v, 42);
  EXPECT_TRUE(ParseInt("-7", v));
  EXPECT_EQ(v, -7);
  for (const char* bad : {"", "12abc", "0x10", "1.5", "abc", " "}) {
    EXPECT_FALSE(ParseInt(bad, v)) << bad;
  }
}

}  // namespace
}  // namespace halvane
