/*
 * Exercises TFIFOList, a bounded ring of owned packets. The tests cover the order and exact
 * wording of the constructor's checks, first-in first-out order when the ring has wrapped and then
 * grows by fixed steps up to its maximum, refusal of pushes once it cannot grow, and how a null
 * push and a zero start size are handled. Each packet carries its number in its one data byte, so
 * every pop can be matched to its push.
 */
#include "transport/fifo_list.h"

#include <gtest/gtest.h>

#include <string>

namespace halvane {
namespace {

// Builds a one-byte packet whose only byte is n, so the order of pops can be checked by value.
PacketPtr Numbered(uint8_t n) {
  auto p = std::make_unique<TPacket>(1);
  p->Data()[0] = n;
  return p;
}

TEST(FIFOList, ConstructorChecksInOrderWithExactMessages) {
  struct Case {
    int32_t start, grow, max;
    const char* message;
  };
  // Each case breaks exactly one check, in the order the constructor makes them, and its message
  // is compared character for character: a cap of 100001 exceeds the 100000 limit, and a growth of
  // 10001 exceeds the 10000 limit.
  const Case cases[] = {
      // StartItems > MaxItems wins over every later check.
      {200000, 20000, 100001, "StartItems if more than MaxItems"},
      {10, 20000, 100001, "100001 Items is to much. A FifoList can contain 100.000 items"},
      {10, 10001, 100000,
       "10001 Items is to much. A FifoList can grow with 10.000 items at a time max"},
      {-1, 16, 16, "Negative parameter is not allowed"},
      {0, -1, 16, "Negative parameter is not allowed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    try {
      TFIFOList list(c.start, c.grow, c.max);
      ADD_FAILURE() << "no exception";
    } catch (const EFIFOList& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  // All zeros and the exact limits (100000 items, growth 10000) are accepted, so both bounds are
  // inclusive.
  EXPECT_NO_THROW(TFIFOList(0, 0, 0));
  EXPECT_NO_THROW(TFIFOList(100000, 10000, 100000));
}

TEST(FIFOList, KeepsOrderAcrossWrapAndGrowth) {
  // Start 4, grow 3, max 10. Three pushes and two pops leave the live items straddling the end of
  // the ring when growth happens, so order can only survive if growth copies them out in sequence.
  TFIFOList list(4, 3, 10);
  uint8_t next_in = 0, next_out = 0;
  // Wrap the ring before it grows, so growth has to unroll it.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(list.Push(Numbered(next_in++)));
  for (int i = 0; i < 2; ++i) EXPECT_EQ(list.Pop()->Data()[0], next_out++);
  while (list.Count() < 10) ASSERT_TRUE(list.Push(Numbered(next_in++)));
  EXPECT_EQ(list.Capacity(), 10);  // 4 -> 7 -> 10, capped at MaxItems
  EXPECT_TRUE(list.AtBound());
  EXPECT_EQ(list.Peek()->Data()[0], next_out);
  while (!list.Empty()) EXPECT_EQ(list.Pop()->Data()[0], next_out++);
  EXPECT_EQ(next_out, next_in);
  EXPECT_EQ(list.Pop(), nullptr);
}

TEST(FIFOList, FullListThatCannotGrowRefusesPush) {
  struct Case {
    int32_t start, grow, max;
  };
  for (const Case& c : {Case{2, 2, 4}, Case{2, 0, 8}}) {
    TFIFOList list(c.start, c.grow, c.max);
    // With growth 0 the list is full at its start size. Otherwise it grows until MaxItems, for
    // example from 2 to 4 for {2, 2, 4}.
    int32_t limit = c.grow == 0 ? c.start : c.max;
    for (int32_t i = 0; i < limit; ++i) ASSERT_TRUE(list.Push(Numbered(static_cast<uint8_t>(i))));
    EXPECT_TRUE(list.AtBound());
    EXPECT_FALSE(list.Push(Numbered(99)));
    EXPECT_EQ(list.Count(), limit);
    EXPECT_EQ(list.Pop()->Data()[0], 0);  // contents untouched
  }
}

TEST(FIFOList, NullIsIgnoredAndStartAtZeroGrows) {
  TFIFOList list(0, 16, 1024);
  // A null push reports success but stores nothing. The first real push into a zero-capacity list
  // then grows it by one step, to 16.
  EXPECT_TRUE(list.Push(nullptr));
  EXPECT_EQ(list.Count(), 0);
  EXPECT_TRUE(list.Push(Numbered(7)));
  EXPECT_EQ(list.Capacity(), 16);
  EXPECT_EQ(list.Pop()->Data()[0], 7);
}

}  // namespace
}  // namespace halvane
