// The voice server's interface to the operator surfaces, on the handler
// scene: the snapshot, the broadcast, the kick and the settings change.
#include <gtest/gtest.h>

#include "protocol/message.h"
#include "protocol/player_messages.h"
#include "voice/command_check.h"
#include "voice/handler_scene.h"

namespace halvane {
namespace {

using testing::Names;
using testing::OfCode;
using testing::Receivers;
using testing::THandlerScene;
using testing::U16At;
using testing::U32At;

// Snapshot is read at three detail levels. At sdCounts only the totals, the traffic and the
// settings are filled, and the row and link lists stay empty; sdLinks yields two links with two
// players joined.
TEST(VoiceServer, TheSnapshotCopiesEveryPlayerAndChannelWithItsConnection) {
  THandlerScene scene;
  const int32_t lounge = scene.AddChannel("Lounge");
  scene.Join("Alice");
  scene.Join("Bob", "Lounge");
  scene.Collect();
  TVoiceServer& server = scene.server.Voice();

  const TServerSnapshot counts = server.Snapshot(TSnapshotDetail::sdCounts);
  EXPECT_EQ(counts.Players, 2u);
  EXPECT_EQ(counts.Channels, 2u);  // the default channel and the lounge
  EXPECT_TRUE(counts.PlayerRows.empty());
  EXPECT_TRUE(counts.Links.empty());
  EXPECT_GT(counts.Traffic.PacketsReceived, 0u);
  EXPECT_GT(counts.Traffic.PacketsSent, 0u);
  ASSERT_NE(counts.Settings, nullptr);

  EXPECT_EQ(server.Snapshot(TSnapshotDetail::sdLinks).Links.size(), 2u);

  const TServerSnapshot rows = server.Snapshot(TSnapshotDetail::sdRows);
  ASSERT_EQ(rows.PlayerRows.size(), 2u);
  ASSERT_EQ(rows.ChannelRows.size(), 2u);
  // The test relies on the second player row being Bob, who joined second.
  const TPlayerRow& bob = rows.PlayerRows[1];
  EXPECT_EQ(bob.Id, scene.Id("Bob"));
  EXPECT_EQ(bob.Nick, "Bob");
  EXPECT_EQ(bob.ChannelId, static_cast<uint32_t>(lounge));
  EXPECT_FALSE(bob.Leaving);
  // The connection's numbers come from the packet buffer.
  EXPECT_EQ(bob.PeerIP, "127.0.0.1");
  EXPECT_GT(bob.PacketsReceived, 0u);
  EXPECT_GT(bob.BytesSent, 0u);
  EXPECT_EQ(rows.ChannelRows[1].Name, "Lounge");
  EXPECT_EQ(rows.ChannelRows[1].Id, static_cast<uint32_t>(lounge));
}

TEST(VoiceServer, ABroadcastReachesEveryPlayerAsTheServersText) {
  THandlerScene scene;
  scene.Join("Alice");
  scene.Join("Bob");
  scene.Collect();
  // Broadcast answers how many players it reached: both of the two joined here.
  EXPECT_EQ(scene.server.Voice().Broadcast("maintenance at noon", "SERVER"), 2u);
  auto got = scene.Collect();
  EXPECT_EQ(Receivers(got, proto::kTextMessage), (Names{"Alice", "Bob"}));
  TDecoded<TTextMessage> text = Decode<TTextMessage>(*OfCode(got["Bob"], proto::kTextMessage)[0]);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->Text, "maintenance at noon");
  EXPECT_EQ(text->Sender, "SERVER");
  // The sender is the name passed to Broadcast, and Value carries 255 on the broadcast text.
  EXPECT_EQ(text->Value, 255u);
}

TEST(VoiceServer, AKickNeedsTheRightNickAndTellsEverybody) {
  THandlerScene scene;
  scene.Join("Alice");
  scene.Join("Bob");
  scene.Collect();
  TVoiceServer& server = scene.server.Voice();
  const uint32_t bob = scene.Id("Bob");

  // A page older than the id: another nick under it kicks nobody.
  EXPECT_EQ(server.Kick(bob, "Robert", "admin", "bye"), TKickOutcome::koNoPlayer);
  // Id 0 with an empty nick finds nobody either.
  EXPECT_EQ(server.Kick(0, "", "admin", "bye"), TKickOutcome::koNoPlayer);
  // Neither refused kick sends anything to the remaining player.
  EXPECT_TRUE(scene.Collect()["Alice"].empty());

  // Only the id together with the nick the player still holds finds him.
  EXPECT_EQ(server.Kick(bob, "Bob", "admin", "bye"), TKickOutcome::koKicked);
  auto got = scene.Collect();
  // The leave notice goes to the other player and to the kicked one as well.
  EXPECT_EQ(Receivers(got, proto::kPlayerLeft), (Names{"Alice", "Bob"}));
  const TPacket& left = *OfCode(got["Alice"], proto::kPlayerLeft)[0];
  // The leave notice carries the player id at offset 24 and the leave reason at offset 28.
  EXPECT_EQ(U32At(left, 24), bob);
  EXPECT_EQ(U16At(left, 28), proto::kLeftKicked);
  // Bob's connection closed with its notice: he is gone, and a second kick
  // finds nobody.
  EXPECT_EQ(server.PlayerCount(), 1u);
  EXPECT_EQ(server.Kick(bob, "Bob", "admin", "bye"), TKickOutcome::koNoPlayer);
}

// ChangeSettings installs the new settings before it calls the save callback, restores the old
// ones when the callback answers false, and answers what the callback answered.
TEST(VoiceServer, ASettingsChangeIsUndoneWhenItCannotBeSaved) {
  THandlerScene scene;
  TVoiceServer& server = scene.server.Voice();
  const std::string before = server.Settings()->ServerName.str();
  TServerSettings next = *server.Settings();
  next.ServerName = "Renamed";

  bool saw_new = false;
  EXPECT_FALSE(server.ChangeSettings(next, [&] {
    // The save writes what the server now holds.
    saw_new = server.Settings()->ServerName.str() == "Renamed";
    return false;
  }));
  EXPECT_TRUE(saw_new);
  EXPECT_EQ(server.Settings()->ServerName.str(), before);

  // With a save that succeeds the new name stays.
  EXPECT_TRUE(server.ChangeSettings(next, [] { return true; }));
  EXPECT_EQ(server.Settings()->ServerName.str(), "Renamed");
}

}  // namespace
}  // namespace halvane
