// Readable forms of server packets: every error code the server can send
// has a meaning, and the view follows the notifications it is given.
#include "client/protocol_text.h"

#include <gtest/gtest.h>

#include <set>

#include "client/server_view.h"
#include "common/little_endian.h"
#include "protocol/codes.h"
#include "protocol/packet_headers.h"
#include "protocol/wire_string.h"

namespace halvane {
namespace {

// Each listed code must map to a text other than the fallback "unknown error", and the set catches
// two codes that share one meaning.
TEST(ProtocolText, EveryErrorCodeHasAMeaning) {
  const int32_t codes[] = {
      proto::kErrBadPassword,
      proto::kErrServerFull,
      proto::kErrNickInUse,
      proto::kErrClientTooOld,
      proto::kErrBadAccount,
      proto::kErrNoSuchPlayer,
      proto::kErrNoSuchChannel,
      proto::kErrNoParent,
      proto::kErrCodecNotAllowed,
      proto::kErrChannelNotEmpty,
      proto::kErrChannelPasswordRequired,
      proto::kErrChannelPasswordWrong,
      proto::kErrChannelFull,
      proto::kErrChannelNameInUse,
      proto::kErrNoSubChannelsAllowed,
      proto::kErrDefaultChannel,
      proto::kErrSubChannelPassword,
      proto::kErrSubChannelNesting,
      proto::kErrTopLevelOnly,
      proto::kErrNotModerated,
      proto::kErrVoiceAlreadyRequested,
      proto::kErrRegistrationNotAllowed,
      proto::kErrAccountNotStored,
      proto::kErrAlreadyRegistered,
      proto::kErrServerAdminRequired,
      proto::kErrModeratorRequired,
      proto::kErrChannelAdminRequired,
      proto::kErrAlreadyChannelAdmin,
      proto::kErrAlreadyOperator,
      proto::kErrAlreadyVoice,
      proto::kErrAutoOnlyRegistered,
      proto::kErrNoSuchPrivilegeBit,
  };
  std::set<std::string> meanings;
  for (int32_t code : codes) {
    const std::string meaning = ErrorMeaning(code);
    EXPECT_NE(meaning, "unknown error") << code;
    meanings.insert(meaning);
  }
  // The set holds one entry per distinct meaning, so a count below the array's size means a
  // repeat.
  EXPECT_EQ(meanings.size(), std::size(codes)) << "two codes share a meaning";
  EXPECT_EQ(ErrorMeaning(-7), "unknown error");
  // ErrorText puts the signed code first and its meaning in parentheses.
  EXPECT_EQ(ErrorText(-102), "-102 (no such channel)");
}

// Negative error codes such as -111 are cast to uint16_t, so they travel as 16-bit
// two's-complement values.
PacketPtr Command(int16_t code, size_t size) {
  return NewCommand(static_cast<uint16_t>(code), 0, 1, size);
}

// Builds a 204-byte kChannelCreated packet with the channel entry at offset 24 and the creator's
// id at 200. A top-level channel (parent -1) gets kChannelSubChannels, and any other channel gets
// no flags.
PacketPtr ChannelCreated(uint32_t id, int32_t parent, const std::string& name, uint32_t by) {
  PacketPtr p = Command(proto::kChannelCreated, 204);
  TChannelInfo c;
  c.Id = id;
  c.Parent = parent;
  c.Name = name;
  c.Flags = parent == -1 ? kChannelSubChannels : 0;
  WriteChannelEntry(p->Data(), 24, c);
  PutU32(p->Data(), 200, by);
  return p;
}

// Builds a 70-byte kPlayerJoined packet with the player id at 24, the channel id at 28 and the
// nick as a wire string at 40.
PacketPtr PlayerJoined(uint32_t id, uint32_t channel, const std::string& nick) {
  PacketPtr p = Command(proto::kPlayerJoined, 70);
  PutU32(p->Data(), 24, id);
  PutU32(p->Data(), 28, channel);
  WriteWireString(p->Data(), 40, 29, nick);
  return p;
}

// Channels and players come and go; the view and the lines about them
// follow, and a leaving player is named in its own line.
TEST(ServerView, FollowsNotificationsAndNamesThemInLines) {
  TServerView view;
  view.Apply(*PlayerJoined(1, 0, "Alice"));
  view.Apply(*ChannelCreated(4, -1, "Zoo", 1));
  view.Apply(*ChannelCreated(2, -1, "Attic", 1));
  view.Apply(*ChannelCreated(5, 4, "Cage", 1));
  view.Apply(*PlayerJoined(2, 5, "Bob"));

  std::vector<std::string> tree;
  for (const TChannelInfo* c : view.ChannelTree()) tree.push_back(c->Name);
  // Zoo arrived before Attic, yet Attic is listed first, and Cage is listed after its parent Zoo.
  EXPECT_EQ(tree, (std::vector<std::string>{"Attic", "Zoo", "Cage"}));
  // The second argument is the parent's name, and both names match in any case, so Cage is found
  // under Zoo but not under Attic.
  ASSERT_TRUE(view.FindChannelByName("cage", "ZOO"));
  EXPECT_EQ(view.FindChannelByName("cage", "ZOO")->Id, 5u);
  EXPECT_FALSE(view.FindChannelByName("cage", "Attic"));

  // Player 2 goes from channel 5 to channel 2. DescribePacket runs before Apply, so the view still
  // places Bob in Cage.
  PacketPtr switched = Command(proto::kPlayerSwitchedChannel, 38);
  PutU32(switched->Data(), 24, 2);
  PutU32(switched->Data(), 28, 5);
  PutU32(switched->Data(), 32, 2);
  EXPECT_EQ(DescribePacket(*switched, view),
            "switched \"Bob\"(2) from \"Cage\"(5) to \"Attic\"(2)");
  view.Apply(*switched);
  EXPECT_EQ(view.FindPlayer(2)->ChannelId, 2u);

  PacketPtr renamed = Command(proto::kChannelNameChanged, 62);
  PutU32(renamed->Data(), 24, 2);
  WriteWireString(renamed->Data(), 28, 29, "Loft");
  // The renaming player's id follows the name field.
  PutU32(renamed->Data(), 58, 1);
  view.Apply(*renamed);
  EXPECT_EQ(view.FindChannel(2)->Name, "Loft");

  PacketPtr deleted = Command(proto::kChannelDeleted, 30);
  // The channel id here is 16 bits, so the deleter's id starts at 26 rather than 28.
  PutI16(deleted->Data(), 24, 5);
  PutU32(deleted->Data(), 26, 1);
  view.Apply(*deleted);
  EXPECT_FALSE(view.FindChannel(5));

  PacketPtr left = Command(proto::kPlayerLeft, 64);
  PutU32(left->Data(), 24, 2);
  PutU16(left->Data(), 28, proto::kLeftKicked);
  PutU32(left->Data(), 30, 1);
  WriteWireString(left->Data(), 34, 29, "bye");
  // The line is described before Apply, because Apply removes Bob and his name could no longer be
  // found.
  EXPECT_EQ(DescribePacket(*left, view), "left \"Bob\"(2) kicked by \"Alice\"(1): bye");
  view.Apply(*left);
  EXPECT_FALSE(view.FindPlayer(2));

  // A short packet of a known code changes nothing and is still a line.
  view.Apply(*Command(proto::kPlayerLeft, 30));
  EXPECT_TRUE(view.FindPlayer(1));
  // 30 bytes is fewer than a full kPlayerLeft's 64, so Apply ignored it and Alice is still there.
  EXPECT_FALSE(DescribePacket(*Command(proto::kPlayerLeft, 30), view).empty());

  // An error reply carries the command it answers at 24, the number shown as #7 at 26 and the
  // channel id at 30. The line names that channel Loft because of the earlier rename.
  PacketPtr error = Command(-111, 34);
  PutU16(error->Data(), 24, proto::kSwitchChannel);
  PutU32(error->Data(), 26, 7);
  PutU32(error->Data(), 30, 2);
  EXPECT_EQ(DescribePacket(*error, view),
            "error -111 (wrong channel password) for SwitchChannel #7 channel \"Loft\"(2)");
}

}  // namespace
}  // namespace halvane
