#include <algorithm>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "common/address_slots.h"
#include "common/secure_random.h"

namespace halvane {
namespace {

TEST(SecureRandom, TextUsesOnlyItsAlphabetAndCoversIt) {
  const std::string alphabet = "abc";
  const std::string text = SecureRandomText(3000, alphabet);
  ASSERT_EQ(text.size(), 3000u);
  std::set<char> seen(text.begin(), text.end());
  EXPECT_EQ(seen, (std::set<char>{'a', 'b', 'c'}));
  // 3000 draws of three letters: each far from 0 and from all of them.
  for (char c : alphabet) {
    const auto n = std::count(text.begin(), text.end(), c);
    EXPECT_GT(n, 800) << c;
    EXPECT_LT(n, 1200) << c;
  }
}

TEST(SecureRandom, HexTokensDifferAndHaveTheirLength) {
  std::set<std::string> tokens;
  for (int i = 0; i < 1000; ++i) tokens.insert(SecureRandomHex(16));
  EXPECT_EQ(tokens.size(), 1000u);
  for (const std::string& t : tokens) {
    ASSERT_EQ(t.size(), 32u);
    EXPECT_EQ(t.find_first_not_of("0123456789abcdef"), std::string::npos) << t;
  }
  for (int i = 0; i < 1000; ++i) EXPECT_LT(SecureRandomBelow(7), 7u);
}

TEST(SecureRandom, ConstantTimeEqualComparesWholeValues) {
  struct {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {{"", "", true},       {"abc", "abc", true}, {"abc", "abd", false},
               {"abc", "ab", false}, {"", "a", false},     {"xbc", "abc", false}};
  for (const auto& c : cases) EXPECT_EQ(ConstantTimeEqual(c.a, c.b), c.equal) << c.a << "/" << c.b;
}

TEST(AddressSlots, OneAddressCannotTakeEverySlot) {
  TAddressSlots slots(4, 2);
  TAddressSlot a1 = slots.Take("127.0.0.2");
  TAddressSlot a2 = slots.Take("127.0.0.2");
  ASSERT_TRUE(a1);
  ASSERT_TRUE(a2);
  TSlotRefusal refusal;
  EXPECT_FALSE(slots.Take("127.0.0.2", &refusal));
  EXPECT_TRUE(refusal.PerAddress);
  EXPECT_EQ(refusal.Holder, "127.0.0.2");
  EXPECT_EQ(refusal.HolderSlots, 2u);

  // Another address still gets in, until the total is reached; that refusal
  // names the address holding the most, not the one refused.
  TAddressSlot b1 = slots.Take("127.0.0.1");
  TAddressSlot c1 = slots.Take("127.0.0.3");
  ASSERT_TRUE(b1);
  ASSERT_TRUE(c1);
  EXPECT_FALSE(slots.Take("127.0.0.1", &refusal));
  EXPECT_FALSE(refusal.PerAddress);
  EXPECT_EQ(refusal.Holder, "127.0.0.2");
  EXPECT_EQ(slots.Open(), 4u);

  // A slot that ends, moved or not, is given back exactly once.
  TAddressSlot moved = std::move(a1);
  moved.Release();
  moved.Release();
  a1.Release();
  EXPECT_EQ(slots.Held("127.0.0.2"), 1u);
  EXPECT_EQ(slots.Open(), 3u);
  {
    TAddressSlot again = slots.Take("127.0.0.1");
    EXPECT_TRUE(again);
  }
  EXPECT_EQ(slots.Open(), 3u);
}

}  // namespace
}  // namespace halvane
