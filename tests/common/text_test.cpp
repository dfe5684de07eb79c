/*
 * Tests the text helpers used by the templates. ReplaceText and ReplaceTextAll replace a pattern
 * in any letter case without searching inserted text again. FindText is a case-blind search that
 * can start at any offset. ParseInt accepts only a whole decimal integer.
 */
#include "common/text.h"

#include <gtest/gtest.h>

namespace halvane {
namespace {

TEST(Text, ReplaceTextAllIgnoresCaseAndReplacesEveryOccurrence) {
  EXPECT_EQ(ReplaceTextAll("a%1b%1c", "%1", "X"), "aXbXc");
  EXPECT_EQ(ReplaceTextAll("<TITLE>x</title>", "<title>", "["), "[x</title>");
  // An empty pattern leaves the text unchanged instead of matching at every position.
  EXPECT_EQ(ReplaceTextAll("abc", "", "Z"), "abc");
  // Replacement text is not searched again.
  EXPECT_EQ(ReplaceTextAll("aa", "a", "aa"), "aaaa");
}

TEST(Text, ReplaceTextHasThePropertiesTheTemplatesRelyOn) {
  struct TCase {
    const char* text;
    const char* pattern;
    const char* replacement;
    bool all;
    const char* expected;
  };
  // An empty replacement inserts one space. A match may also begin inside a run of percent signs:
  // in "%%%A%%" the pattern is found at index 1, leaving the first '%'.
  const TCase cases[] = {
      {"x %%name%% y", "%%NAME%%", "v", true, "x v y"},    // pattern case ignored
      {"%%A%%%%a%%", "%%a%%", "<B>", true, "<B><B>"},      // replacement unchanged
      {"%%A%% %%A%%", "%%A%%", "1", false, "1 %%A%%"},     // first only
      {"aa", "a", "aa", true, "aaaa"},                     // inserted text not rescanned
      {"ab%%A%%cd", "%%A%%", "%%A%%", true, "ab%%A%%cd"},  // nor a replacement equal to it
      {"[%%E%%]", "%%E%%", "", true, "[ ]"},               // empty value: one space
      {"", "%%A%%", "x", true, ""},                        // empty text
      {"abc", "", "x", true, "abc"},                       // empty pattern
      {"abc", "%%A%%", "x", true, "abc"},                  // nothing found
      {"%%%A%%", "%%A%%", "x", true, "%x"},                // overlapping start
      {"\xC4%%a%%\xE4", "%%A%%", "x", true, "\xC4x\xE4"},  // 8-bit text kept
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(ReplaceText(c.text, c.pattern, c.replacement, c.all), c.expected)
        << c.text << " / " << c.pattern;
  }
}

TEST(Text, FindTextIgnoresCaseFromAnyStart) {
  EXPECT_EQ(FindText("xx%%Name%%", "%%NAME%%"), 2u);
  EXPECT_EQ(FindText("a%b%%c", "%%", 0), 3u);
  EXPECT_EQ(FindText("TitleTITLE", "title", 1), 5u);
  EXPECT_EQ(FindText("abc", "abcd"), std::string_view::npos);
  // A start at or past the end finds nothing, while an empty pattern is found at the start itself.
  EXPECT_EQ(FindText("abc", "c", 3), std::string_view::npos);
  EXPECT_EQ(FindText("abc", "c", 99), std::string_view::npos);
  EXPECT_EQ(FindText("abc", "", 1), 1u);
}

TEST(Text, ParseIntAcceptsOnlyWholeDecimalIntegers) {
  long long v = 0;
  // Spaces around the number are allowed, but hex, fractions, trailing letters and blank text are
  // rejected.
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
