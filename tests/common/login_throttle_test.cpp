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
    ASSERT_TRUE(throttle.Admit(now, "10.0.0.1", "admin")) << i;
    EXPECT_EQ(throttle.Failed(now, "10.0.0.1", "admin"), 0) << i;
  }
  // Every further failure: 1, 2, 4, ... s, at most a minute.
  const std::vector<int64_t> bars = {1, 2, 4, 8, 16, 32, 60, 60};
  for (const int64_t bar : bars) {
    ASSERT_TRUE(throttle.Admit(now, "10.0.0.1", "admin"));
    EXPECT_EQ(throttle.Failed(now, "10.0.0.1", "admin"), bar * kSecond);
    // Refused meanwhile, for any account, and refusals do not lengthen it.
    for (const char* account : {"admin", "other"}) {
      const TLoginThrottle::TVerdict refused = throttle.Admit(now + 1, "10.0.0.1", account);
      EXPECT_FALSE(refused) << bar << account;
      EXPECT_EQ(refused.WaitMicros, bar * kSecond - 1);
    }
    EXPECT_FALSE(throttle.Admit(now + bar * kSecond - 1, "10.0.0.1", "admin")) << bar;
    now += bar * kSecond;
  }
  EXPECT_TRUE(throttle.Admit(now, "10.0.0.1", "admin"));
  EXPECT_TRUE(throttle.Admit(now, "10.0.0.2", "admin"));
  // Fifteen quiet minutes forget the address.
  now += TLoginThrottle::kForgetAfterMicros;
  EXPECT_EQ(throttle.AddressFailures(now, "10.0.0.1"), 0);
  EXPECT_EQ(throttle.Failed(now, "10.0.0.1", "admin"), 0);
}

TEST(LoginThrottle, AnAttackedAccountStillAdmitsAnAddressThatHasNotFailed) {
  TLoginThrottle throttle;
  const int64_t now = 1000 * kSecond;
  // Many addresses, one failure each: no address is barred, the account is.
  for (int i = 0; i <= TLoginThrottle::kAccountFreeFailures; ++i) {
    const std::string address = "10.1.0." + std::to_string(i);
    ASSERT_TRUE(throttle.Admit(now, address, "Admin"));
    throttle.Failed(now, address, "Admin");
  }
  EXPECT_FALSE(throttle.Admit(now, "10.1.0.1", "admin"));  // names compare in any case
  EXPECT_TRUE(throttle.Admit(now, "10.1.0.1", "someone"));
  EXPECT_TRUE(throttle.Admit(now, "10.2.0.1", "admin"));  // the owner, from elsewhere
  // Another account's success clears nothing of this one, nor of the address.
  throttle.Succeeded(now, "someone");
  EXPECT_FALSE(throttle.Admit(now, "10.1.0.1", "admin"));
  EXPECT_EQ(throttle.AddressFailures(now, "10.1.0.1"), 1);
  // The account's own success ends its bar.
  throttle.Succeeded(now, "admin");
  EXPECT_TRUE(throttle.Admit(now, "10.1.0.1", "admin"));
  EXPECT_EQ(throttle.AddressFailures(now, "10.1.0.1"), 1);
}

TEST(LoginThrottle, SuccessesOfAWorkingAccountDoNotResetTheAddress) {
  TLoginThrottle throttle;
  int64_t now = 1000 * kSecond;
  int guesses = 0;
  // Alternating a guess with a login of one's own account, for ten minutes.
  for (; now < 1600 * kSecond; now += kSecond / 10) {
    throttle.Succeeded(now, "mine");
    if (!throttle.Admit(now, "10.0.0.9", "admin")) continue;
    ++guesses;
    throttle.Failed(now, "10.0.0.9", "admin");
  }
  // 3 free, then bars of 1+2+...+32 s and 60 s: about a dozen in ten minutes.
  EXPECT_LE(guesses, 3 + 6 + 10);
  EXPECT_GE(guesses, 3 + 6);
}

TEST(LoginThrottle, AFloodOfForgedAddressesStaysBoundedAndKeepsTheBarredOnes) {
  TLoginThrottle throttle;
  int64_t now = 1000 * kSecond;
  for (int i = 0; i < 8; ++i) throttle.Failed(now, "10.9.9.9", "admin");
  ASSERT_FALSE(throttle.Admit(now, "10.9.9.9", "admin"));
  for (size_t i = 0; i < 5 * TLoginThrottle::kMaxEntries; ++i) {
    now += 1;
    throttle.Failed(now, "forged" + std::to_string(i), "name" + std::to_string(i));
  }
  EXPECT_LE(throttle.TrackedAddresses(), TLoginThrottle::kMaxEntries);
  EXPECT_LE(throttle.TrackedAccounts(), TLoginThrottle::kMaxEntries);
  EXPECT_FALSE(throttle.Admit(now, "10.9.9.9", "admin"));
  EXPECT_EQ(throttle.AddressFailures(now, "10.9.9.9"), 8);
}

}  // namespace
}  // namespace halvane
