// msg and msgall reach the players of a server as text messages from
// "SERVER", received with the project's voice client.
#include <gtest/gtest.h>

#include "protocol/codes.h"
#include "protocol/message.h"
#include "protocol/player_messages.h"
#include "query/query_fixture.h"

namespace halvane::testing {
namespace {

// The next text message the player receives, and the player it names.
struct TReceivedText : TTextMessage {
  uint32_t PlayerId = 0;
};

std::optional<TReceivedText> NextText(TVoiceClient& player) {
  PacketPtr packet = player.WaitForCommand(proto::kTextMessage, std::chrono::seconds(10));
  if (!packet) return std::nullopt;
  TDecoded<TTextMessage> text = Decode<TTextMessage>(*packet);
  if (!text) return std::nullopt;
  TReceivedText received;
  static_cast<TTextMessage&>(received) = *text;
  received.PlayerId = PlayerId(*packet);
  return received;
}

std::string NextTextOnly(TVoiceClient& player) {
  std::optional<TReceivedText> text = NextText(player);
  return text ? text->Text : "<no text message>";
}

TEST_F(QueryTest, MessagesReachEveryPlayerFromServer) {
  const std::string one = std::to_string(port_one_);
  auto alice = Player(port_one_, "Alice");
  auto bob = Player(port_one_, "Bob");
  auto carol = Player(port_two_, "Carol");
  TQueryClient client = Admin();

  // Without a selection the port is the first word of the text, too.
  ASSERT_EQ(client.Exchange("msg " + one + " hello   world"), "OK\r\n");
  for (TVoiceClient* player : {alice.get(), bob.get()}) {
    std::optional<TReceivedText> text = NextText(*player);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->Text, one + " hello world");
    EXPECT_EQ(text->Sender, "SERVER");
    EXPECT_EQ(text->Value, 255u);
    EXPECT_EQ(text->PlayerId, player->PlayerId());
  }

  ASSERT_EQ(client.Exchange("sel " + one), "OK\r\n");
  // The empty first parameter adds nothing; long texts are cut to what the
  // field holds.
  ASSERT_EQ(client.Exchange("msg  hello world"), "OK\r\n");
  ASSERT_EQ(client.Exchange("msg " + std::string(1000, 'x')), "OK\r\n");
  for (TVoiceClient* player : {alice.get(), bob.get()}) {
    EXPECT_EQ(NextTextOnly(*player), "hello world");
    EXPECT_EQ(NextTextOnly(*player), std::string(255, 'x'));
  }

  // msgall: one OK per server and one more; the selection is kept.
  ASSERT_EQ(client.Exchange("msgall to all", 3), "OK\r\nOK\r\nOK\r\n");
  for (TVoiceClient* player : {alice.get(), bob.get(), carol.get()}) {
    EXPECT_EQ(NextTextOnly(*player), "to all");
  }
  EXPECT_EQ(client.Exchange("si 1").rfind("server_id=server_cfg One\r\n", 0), 0u);
  // The texts went to the players only.
  EXPECT_FALSE(carol->WaitForCommand(proto::kTextMessage, std::chrono::milliseconds(100)));
}

}  // namespace
}  // namespace halvane::testing
