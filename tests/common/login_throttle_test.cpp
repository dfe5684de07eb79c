#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/login_throttle.h"

namespace halvane {
namespace {

constexpr int64_t kSecond = 1'000'000;

TEST(LoginThrottle, AnAddressIsBarredForADoublingTimeAfterItsFreeFailures) {
  TLoginThrottle throttle;
  int64_t now = 1000 * kSecond;
  for (int i = 0; i < TLoginThrottle::kFreeFailures; ++i) {
    ASSERT_TRUE(throttle.Attempt(now, "10.0.0.1", "admin")) << i;
  }
  // Every further failure: 1, 2, 4, ... s, at most a minute.
  const std::vector<int64_t> bars = {1, 2, 4, 8, 16, 32, 60, 60};
  for (const int64_t bar : bars) {
    ASSERT_TRUE(throttle.Attempt(now, "10.0.0.1", "admin")) << bar;
    // Refused meanwhile, for any account, and refusals do not lengthen it.
    for (const char* account : {"admin", "other", "admin"}) {
      const TLoginThrottle::TVerdict refused = throttle.Attempt(now + 1, "10.0.0.1", account);
      EXPECT_FALSE(refused) << bar << account;
      EXPECT_EQ(refused.WaitMicros, bar * kSecond - 1);
    }
    EXPECT_FALSE(throttle.Attempt(now + bar * kSecond - 1, "10.0.0.1", "admin")) << bar;
    now += bar * kSecond;
  }
  EXPECT_EQ(throttle.AddressFailures(now, "10.0.0.1"), TLoginThrottle::kFreeFailures + 8);
  EXPECT_TRUE(throttle.Attempt(now, "10.0.0.2", "admin"));
  // Fifteen quiet minutes forget the address.
  now += 60 * kSecond + TLoginThrottle::kForgetAfterMicros;
  EXPECT_EQ(throttle.AddressFailures(now, "10.0.0.1"), 0);
  EXPECT_TRUE(throttle.Attempt(now, "10.0.0.1", "admin"));
  EXPECT_EQ(throttle.AddressFailures(now, "10.0.0.1"), 1);
}

TEST(LoginThrottle, ParallelAttemptsAreCountedBeforeAnyIsAnswered) {
  TLoginThrottle throttle;
  const int64_t now = 1000 * kSecond;
  int let_through = 0;
  for (int i = 0; i < 64; ++i) let_through += throttle.Attempt(now, "10.0.0.1", "admin") ? 1 : 0;
  EXPECT_EQ(let_through, TLoginThrottle::kFreeFailures + 1);
  // A success takes back its own attempt only: the three before it count on.
  throttle.Succeeded(now, "10.0.0.1", "admin");
  EXPECT_EQ(throttle.AddressFailures(now, "10.0.0.1"), TLoginThrottle::kFreeFailures);
  EXPECT_TRUE(throttle.Attempt(now, "10.0.0.1", "admin"));
  EXPECT_FALSE(throttle.Attempt(now, "10.0.0.1", "admin"));
}

TEST(LoginThrottle, AnAttackedAccountStillAdmitsAnAddressThatHasNotFailed) {
  TLoginThrottle throttle;
  const int64_t now = 1000 * kSecond;
  // Many addresses, one failure each: no address is barred, the account is.
  for (int i = 0; i <= TLoginThrottle::kAccountFreeFailures; ++i) {
    ASSERT_TRUE(throttle.Attempt(now, "10.1.0." + std::to_string(i), "Admin"));
  }
  EXPECT_FALSE(throttle.Attempt(now, "10.1.0.1", "admin"));  // names compare in any case
  EXPECT_TRUE(throttle.Attempt(now, "10.1.0.1", "someone"));
  // The owner, from elsewhere, with the right password.
  ASSERT_TRUE(throttle.Attempt(now, "10.2.0.1", "admin"));
  // Another account's success clears nothing of this one, nor of the address.
  throttle.Succeeded(now, "10.1.0.1", "someone");
  EXPECT_FALSE(throttle.Attempt(now, "10.1.0.1", "admin"));
  EXPECT_EQ(throttle.AddressFailures(now, "10.1.0.1"), 1);
  // The account's own success ends its bar.
  throttle.Succeeded(now, "10.2.0.1", "admin");
  EXPECT_EQ(throttle.AddressFailures(now, "10.2.0.1"), 0);
  EXPECT_TRUE(throttle.Attempt(now, "10.1.0.1", "admin"));
}

TEST(LoginThrottle, SuccessesOfAWorkingAccountDoNotResetTheAddress) {
  TLoginThrottle throttle;
  int64_t now = 1000 * kSecond;
  int guesses = 0;
  // Alternating a guess with a login of one's own account, for ten minutes.
  for (; now < 1600 * kSecond; now += kSecond / 10) {
    if (throttle.Attempt(now, "10.0.0.9", "mine")) throttle.Succeeded(now, "10.0.0.9", "mine");
    if (throttle.Attempt(now, "10.0.0.9", "admin")) ++guesses;
  }
  // 3 free, then bars of 1+2+...+32 s and 60 s: about a dozen in ten minutes.
  EXPECT_LE(guesses, 3 + 6 + 10);
  EXPECT_GE(guesses, 3 + 6);
}

TEST(LoginThrottle, AFloodOfForgedAddressesStaysBoundedAndKeepsTheBarredOnes) {
  TLoginThrottle throttle;
  int64_t now = 1000 * kSecond;
  for (int i = 0; i < 8; ++i) throttle.Attempt(now, "10.9.9.9", "admin");
  ASSERT_FALSE(throttle.Attempt(now, "10.9.9.9", "admin"));
  for (size_t i = 0; i < 5 * TLoginThrottle::kMaxEntries; ++i) {
    now += 1;
    throttle.Attempt(now, "forged" + std::to_string(i), "name" + std::to_string(i));
  }
  EXPECT_LE(throttle.TrackedAddresses(), TLoginThrottle::kMaxEntries);
  EXPECT_LE(throttle.TrackedAccounts(), TLoginThrottle::kMaxEntries);
  EXPECT_FALSE(throttle.Attempt(now, "10.9.9.9", "admin"));
  EXPECT_EQ(throttle.AddressFailures(now, "10.9.9.9"), TLoginThrottle::kFreeFailures + 1);
}

}  // namespace
}  // namespace halvane
