// Password guessing and login floods against the voice port, through the
// listener's handler on the test's thread and its manual clock.
#include <gtest/gtest.h>

#include "common/login_throttle.h"
#include "persistence/user_store.h"
#include "support/recording_log.h"
#include "voice/handler_scene.h"

namespace halvane {
namespace {

using testing::THandlerScene;

constexpr int32_t kAccepted = 1;

struct TGuessScene : THandlerScene {
  TGuessScene() : THandlerScene({.ServerMaxUsers = 32}) {
    server.AddAccount("admin", "right", kServerAdmin);
    server.AddAccount("guest", "guestpw", 0);
  }
  // A login of a new player; its result.
  int32_t Try(const std::string& login_name, const std::string& password, const std::string& ip) {
    const auto& answer = LogIn("P" + std::to_string(++tries), login_name, password, ip).Answer();
    return answer ? answer->Result : 0;
  }
  // How often the account's password has been checked.
  int64_t Checks(const std::string& login_name) {
    return GetUser(server.Db(), login_name, server.Record().ServerKey, false)->Logins;
  }
  int tries = 0;
};

TEST(VoiceLoginThrottle, GuessesFromOneAddressAreRefusedUncheckedAfterAFew) {
  testing::TLogRecorder recorder;
  TGuessScene scene;
  const int64_t checks_before = scene.Checks("admin");
  // One guess a second for ten minutes, each answered before the next.
  for (int second = 0; second < 600; ++second) {
    EXPECT_EQ(scene.Try("admin", "guess" + std::to_string(second), "127.0.0.2"),
              proto::kErrBadAccount);
    scene.server.Clock().AdvanceMs(1000);
  }
  // Three free, then bars of 1, 2, 4, ... 32 s and one a minute after them.
  const int64_t checked = scene.Checks("admin") - checks_before;
  EXPECT_GE(checked, TLoginThrottle::kFreeFailures + 6);
  EXPECT_LE(checked, TLoginThrottle::kFreeFailures + 6 + 10);

  // Right after a checked guess the address is barred: its right password
  // is refused unchecked, while from another address it works, and so does
  // another account.
  EXPECT_EQ(scene.Try("admin", "wrong", "127.0.0.2"), proto::kErrBadAccount);
  EXPECT_EQ(scene.Try("admin", "right", "127.0.0.2"), proto::kErrBadAccount);
  EXPECT_EQ(scene.Try("admin", "right", "127.0.0.3"), kAccepted);
  EXPECT_EQ(scene.Try("guest", "guestpw", "127.0.0.3"), kAccepted);
  // Neither success freed the guessing address.
  EXPECT_EQ(scene.Try("guest", "guestpw", "127.0.0.2"), proto::kErrBadAccount);

  bool failure_logged = false;
  bool refusal_logged = false;
  for (const auto& line : recorder.Log().Lines()) {
    if (line.Category != "UDP VOICE") continue;
    failure_logged = failure_logged || line.Message == "login of \"admin\" from 127.0.0.2 failed";
    refusal_logged =
        refusal_logged ||
        line.Message.starts_with("login of \"admin\" from 127.0.0.2 refused: too many failed");
  }
  EXPECT_TRUE(failure_logged);
  EXPECT_TRUE(refusal_logged);
}

TEST(VoiceLoginThrottle, AnAttackedAccountStaysOpenToItsOwnerElsewhere) {
  TGuessScene scene;
  // Few guesses each from many addresses: the account is under attack.
  for (int a = 10; a < 30; ++a) {
    for (int i = 0; i < 2; ++i) {
      scene.Try("admin", "guess", "127.0.1." + std::to_string(a));
    }
  }
  EXPECT_EQ(scene.Try("admin", "right", "127.0.1.10"), proto::kErrBadAccount);
  EXPECT_EQ(scene.Try("admin", "right", "127.0.0.3"), kAccepted);
}

TEST(VoiceLoginFlood, LoginsThatNeverJoinDoNotKeepAPlayerOut) {
  TGuessScene scene;  // 32 slots
  for (int i = 0; i < 20; ++i) scene.Join("Real" + std::to_string(i));
  // A flood of logins that are answered but never join, from many (forged)
  // addresses, far beyond the free slots.
  for (int i = 0; i < 200; ++i) {
    EXPECT_EQ(scene.Try("", "", "127.0.2." + std::to_string(i % 250)), kAccepted) << i;
    scene.server.Clock().AdvanceMs(30);
  }
  size_t pending = 0;
  scene.Inspect([&](TChannels&, auto& players) {
    for (auto& p : players) pending += p->Joined ? 0 : 1;
  });
  EXPECT_EQ(pending, TClientList::kMaxPendingLogins);
  // The real players who come meanwhile all get in, up to the limit.
  for (int i = 20; i < 32; ++i) scene.Join("Real" + std::to_string(i));
  EXPECT_EQ(scene.Try("", "", "127.0.0.4"), proto::kErrServerFull);
  // A flood login answered before the server filled cannot join past it.
  scene.Inspect([&](TChannels&, auto& players) {
    size_t joined = 0;
    for (auto& p : players) joined += p->Joined ? 1 : 0;
    EXPECT_EQ(joined, 32u);
  });
  EXPECT_FALSE(scene.JoinAfterLogin(scene["P200"]));
}

}  // namespace
}  // namespace halvane
