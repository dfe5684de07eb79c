// The server's login-time packets byte for byte, against fixtures written
// from the wire layouts (offsets and values spelled out here, not taken from
// the server's own builders).
#include <gtest/gtest.h>

#include <vector>

#include "protocol/packet_headers.h"
#include "support/test_server.h"
#include "support/voice_wire.h"

namespace halvane {
namespace {

using testing::TTestServer;

// A fixture buffer: zero bytes, filled at explicit offsets.
struct TFixture {
  explicit TFixture(size_t size) : bytes(size, 0) {}
  TFixture& u8(size_t at, uint8_t v) { return bytes[at] = v, *this; }
  TFixture& u16(size_t at, uint16_t v) { return u8(at, v & 0xFF).u8(at + 1, v >> 8); }
  TFixture& u32(size_t at, uint32_t v) { return u16(at, v & 0xFFFF).u16(at + 2, v >> 16); }
  TFixture& str(size_t at, const std::string& s) {
    u8(at, static_cast<uint8_t>(s.size()));
    for (size_t i = 0; i < s.size(); ++i) bytes[at + 1 + i] = static_cast<uint8_t>(s[i]);
    return *this;
  }
  std::vector<uint8_t> bytes;
};

std::vector<uint8_t> BytesOf(const TPacket& p) {
  return {p.Bytes().begin(), p.Bytes().end()};
}

// COMMAND header as the server sends it to this client: the transport fields
// (sequence, checksum) come from the packet and are checked for consistency.
void ExpectCommand(const TPacket& got, TFixture expected, int16_t code, uint32_t connection_id,
                   uint32_t player_id, uint32_t sequence) {
  ASSERT_EQ(got.Size(), expected.bytes.size()) << "code " << code;
  TPacket copy;
  copy.Assign(got);
  EXPECT_TRUE(CheckChecksum(copy)) << "code " << code;
  expected.u16(0, 0xBEF0).u16(2, static_cast<uint16_t>(code)).u32(4, connection_id);
  expected.u32(8, player_id).u32(12, sequence).u16(16, 0).u16(18, 0);
  expected.u32(20, GetU32(got.Data(), 20));
  EXPECT_EQ(BytesOf(got), expected.bytes) << "code " << code;
}

TEST(WireFormat, LoginTimePacketsByteForByte) {
  TTestServer server({.ServerFlags = 2});
  auto b = server.Join("Bob");  // player 1, someone to be announced to
  auto client = server.NewClient();
  TClientLogin login;
  login.NickName = "Alice";
  auto answer = client->Login(login);
  ASSERT_TRUE(answer && answer->Result == 1);
  const uint32_t conn = answer->ConnectionId;
  const uint32_t id = answer->PlayerId;
  ASSERT_EQ(id, 2u);

  // LoginReply, 372 bytes: MAINTENANCE type 4, connection id 0, sequence 2
  // (the connection starts at 1).
  TFixture reply(372);
  reply.u16(0, 0xBEF4).u16(2, 4).u32(4, 0).u32(8, id).u32(12, 2);
  reply.u32(16, GetU32(answer->Raw->Data(), 16));
  reply.str(20, "Halvane Server").str(50, "Win32");
  reply.u16(80, 2).u16(82, 0).u16(84, 17).u16(86, 17);
  reply.u32(88, 1).u32(92, 0x1F).u32(96, 0).u16(100, 1 | 4).u16(102, 2).u32(104, 12);
  reply.u32(108, conn).u32(112, id).str(116, "[Welcome to Halvane Server - https://halvane.org]");
  EXPECT_EQ(BytesOf(*answer->Raw), reply.bytes);
  TPacket raw;
  raw.Assign(*answer->Raw);
  EXPECT_TRUE(CheckChecksum(raw));

  ASSERT_TRUE(client->Join());
  auto packets = client->TakeAll();
  ASSERT_EQ(testing::Codes(packets), (std::vector<int16_t>{6, 7, 8}));

  // ChannelList, 556 bytes: the default channel (codec 3 with every codec allowed).
  TFixture channels(556);
  channels.u32(24, 1);
  channels.u32(28, 0).u16(32, 16).u16(34, 3).u32(36, 0xFFFFFFFF);
  channels.str(40, "Default").str(70, "Default").str(100, "Default Channel");
  channels.u16(200, 0).u16(202, 32000);
  ExpectCommand(*packets[0], channels, 6, conn, id, 1);

  // PlayerList, 488 bytes: Bob and Alice (clan server), table order.
  TFixture players(488);
  players.u32(24, 2);
  players.u32(28, 1).u32(32, 0).u16(36, 0).u16(38, 0).u32(40, 0).str(44, "Bob");
  players.u32(74, 2).u32(78, 0).u16(82, 0).u16(84, 0).u32(86, 0).str(90, "Alice");
  ExpectCommand(*packets[1], players, 7, conn, id, 2);

  // LoginEnd, 24 bytes.
  ExpectCommand(*packets[2], TFixture(24), 8, conn, id, 3);

  // PlayerJoined, 70 bytes, to Bob.
  auto joined = b->WaitForCommand(100);
  ASSERT_TRUE(joined);
  TFixture joined_fixture(70);
  joined_fixture.u32(24, 2).u32(28, 0).u16(32, 0).u16(34, 0).u32(36, 0).str(40, "Alice");
  ExpectCommand(*joined, joined_fixture, 100, GetU32(joined->Data(), 4), 1,
                GetU32(joined->Data(), 12));

  // ErrorReply, 30 bytes: SwitchChannel to a channel that does not exist.
  const uint32_t request_seq = testing::TRequest(*client, 303, 58).U32(24, 77).Send();
  auto error = client->WaitForCommand(-102);
  ASSERT_TRUE(error);
  TFixture error_fixture(30);
  error_fixture.u16(24, 303).u32(26, request_seq);
  ExpectCommand(*error, error_fixture, -102, conn, id, 4);

  // PlayerLeft, 64 bytes, to Bob when Alice logs out.
  ASSERT_TRUE(client->Logout());
  auto left = b->WaitForCommand(101);
  ASSERT_TRUE(left);
  TFixture left_fixture(64);
  left_fixture.u32(24, 2).u16(28, 1).u32(30, 0);
  ExpectCommand(*left, left_fixture, 101, GetU32(left->Data(), 4), 1, GetU32(left->Data(), 12));
}

}  // namespace
}  // namespace halvane
