/*
 * Checks that a new TClientObject starts empty and unjoined, and that assigned text longer than 29
 * characters is cut to 29.
 */
#include "players/client_object.h"

#include <gtest/gtest.h>

namespace halvane {
namespace {

TEST(ClientObject, NewRecordIsEmptyAndTextIsCutTo29) {
  TClientObject player;
  EXPECT_EQ(player.PlayerId, 0u);
  EXPECT_TRUE(player.NickName.empty());
  EXPECT_FALSE(player.Joined);
  player.NickName = std::string(35, 'x');
  EXPECT_EQ(player.NickName.str(), std::string(29, 'x'));
  player.LogInName = "admin";
  EXPECT_EQ(player.LogInName, "admin");
}

}  // namespace
}  // namespace halvane
