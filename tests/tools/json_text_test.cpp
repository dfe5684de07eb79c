/*
 * Checks that JsonString wraps its input in quotes and escapes quotes, backslashes, newlines and
 * raw bytes.
 */
#include "json_text.h"

#include <gtest/gtest.h>

namespace halvane {
namespace {

TEST(JsonText, StringsAreEscaped) {
  EXPECT_EQ(JsonString("a\"b\\c\nd"), "\"a\\\"b\\\\c\\nd\"");
  EXPECT_EQ(JsonString(std::string("\x01\xE9", 2)), "\"\\u0001\\u00e9\"");
}

}  // namespace
}  // namespace halvane
