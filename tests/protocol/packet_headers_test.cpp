/*
 * Checks how a datagram is classified by its first two bytes and its size, and how ids are read
 * from each kind. It then checks the checksum that only command and maintenance packets carry, and
 * that typed views refuse the wrong kind and write fields little-endian. Last come TPacket's
 * copying, read and write position, and peer data. Every case builds its packet with WithMagic and
 * then sets or reads fields at fixed offsets.
 */
#include "protocol/packet_headers.h"

#include <gtest/gtest.h>

#include <vector>

#include "common/crc.h"

namespace halvane {
namespace {

// Sets only the first two bytes, little-endian, so magic 0xBEF0 begins F0 BE.
TPacket WithMagic(uint16_t magic, size_t size) {
  TPacket packet(size);
  PutU16(packet.Data(), 0, magic);
  return packet;
}

// Each kind has a minimum size; one byte fewer is no packet at all, and exactly that size is
// enough.
TEST(PacketKinds, ExactMinimumSizes) {
  struct Case {
    uint16_t magic;
    size_t header;
    PacketKind kind;
  };
  const Case cases[] = {
      {0xBEF0, 24, PacketKind::Command},     {0xBEF1, 16, PacketKind::Ack},
      {0xBEF2, 16, PacketKind::VoiceC2S},    {0xBEF3, 22, PacketKind::VoiceS2C},
      {0xBEF4, 20, PacketKind::Maintenance},
  };
  for (const Case& c : cases) {
    TPacket short_one = WithMagic(c.magic, c.header - 1);
    TPacket exact = WithMagic(c.magic, c.header);
    EXPECT_EQ(KindOf(short_one), PacketKind::None) << std::hex << c.magic;
    EXPECT_FALSE(IsValid(short_one)) << std::hex << c.magic;
    EXPECT_EQ(KindOf(exact), c.kind) << std::hex << c.magic;
  }
  // A 23-byte datagram starting F0 BE is nothing; at 24 bytes it is a COMMAND.
  TPacket p23 = WithMagic(0xBEF0, 23);
  EXPECT_FALSE(IsCommand(p23));
  // Id accessors throw EPacket on a datagram that is no packet.
  EXPECT_THROW(PlayerId(p23), EPacket);
  TPacket unknown = WithMagic(0xBEF5, 64);
  EXPECT_EQ(KindOf(unknown), PacketKind::None);
}

// Every kind keeps the connection id at byte 4 and the player id at byte 8, so 24 bytes hold both.
TEST(PacketKinds, PlayerAndConnectionIdsOfAnyKind) {
  for (uint16_t magic : {0xBEF0, 0xBEF1, 0xBEF2, 0xBEF3, 0xBEF4}) {
    TPacket p = WithMagic(magic, 24);
    PutU32(p.Data(), 4, 0x01020304);
    PutU32(p.Data(), 8, 77);
    EXPECT_EQ(ConnectionId(p), 0x01020304u);
    EXPECT_EQ(PlayerId(p), 77u);
  }
  TPacket none = WithMagic(0x1234, 24);
  try {
    ConnectionId(none);
    FAIL() << "no exception";
  } catch (const EPacket& e) {
    EXPECT_STREQ(e.what(), "Invalid Packet");
  }
}

TEST(PacketChecksum, ProtectedKindsSetAndCheck) {
  struct Case {
    uint16_t magic;
    size_t size;
    size_t field;
  };
  // The checksum field lies at byte 20 in commands and at byte 16 in maintenance packets.
  for (const Case& c : {Case{0xBEF0, 40, 20}, Case{0xBEF4, 32, 16}}) {
    TPacket p = WithMagic(c.magic, c.size);
    // Bytes after the magic get i*7 truncated to a byte, so every position differs from its
    // neighbour.
    for (size_t i = 2; i < c.size; ++i) p.Data()[i] = static_cast<uint8_t>(i * 7);
    SetChecksum(p);
    // The field holds the CRC of the packet with the field zeroed.
    TPacket zeroed;
    zeroed.Assign(p);
    PutU32(zeroed.Data(), c.field, 0);
    EXPECT_EQ(GetU32(p.Data(), c.field), CRC32(zeroed.Data(), zeroed.Size()));
    EXPECT_TRUE(CheckChecksum(p));
    EXPECT_TRUE(IsValid(p));

    // Any changed byte breaks it, and the check leaves the stored field alone.
    for (size_t i : {size_t{3}, size_t{9}, c.size - 1}) {
      TPacket broken;
      broken.Assign(p);
      broken.Data()[i] ^= 0x01;
      uint32_t stored = GetU32(broken.Data(), c.field);
      EXPECT_FALSE(CheckChecksum(broken)) << i;
      EXPECT_FALSE(IsValid(broken)) << i;
      // A failed check does not rewrite the stored field.
      EXPECT_EQ(GetU32(broken.Data(), c.field), stored);
    }
  }
}

// Ack and both voice kinds have no checksum: setting it changes no byte and checking it always
// passes.
TEST(PacketChecksum, UnprotectedKindsUntouchedAndAlwaysValid) {
  for (auto [magic, size] : {std::pair{0xBEF1, 40}, {0xBEF2, 30}, {0xBEF3, 60}}) {
    TPacket p = WithMagic(static_cast<uint16_t>(magic), static_cast<size_t>(size));
    for (size_t i = 2; i < p.Size(); ++i) p.Data()[i] = static_cast<uint8_t>(0xA0 + i);
    std::vector<uint8_t> before(p.Bytes().begin(), p.Bytes().end());
    SetChecksum(p);
    EXPECT_EQ(std::vector<uint8_t>(p.Bytes().begin(), p.Bytes().end()), before);
    EXPECT_TRUE(CheckChecksum(p));
    EXPECT_TRUE(IsValid(p));
  }
  TPacket none = WithMagic(0xBEF0, 10);
  // A 10-byte datagram has no kind, so both calls throw instead of treating it as unprotected.
  EXPECT_THROW(SetChecksum(none), EPacket);
  EXPECT_THROW(CheckChecksum(none), EPacket);
}

TEST(PacketViews, WrongKindFailsWithItsMessage) {
  TPacket voice = WithMagic(0xBEF2, 16);
  // Returns the exception's message, or a marker if constructing the view did not throw.
  auto message_of = [&](auto make) -> std::string {
    try {
      make();
    } catch (const EPacket& e) {
      return e.what();
    }
    return "no exception";
  };
  EXPECT_EQ(message_of([&] { TAckView v(voice); }), "Udp packet is not a ACK packet");
  EXPECT_EQ(message_of([&] { TCommandView v(voice); }), "Udp packet is not a COMMAND packet");
  EXPECT_EQ(message_of([&] { TMaintenanceView v(voice); }),
            "Udp packet is not a MAINTENANCE packet");
  EXPECT_EQ(message_of([&] { TVoiceS2CView v(voice); }), "Udp packet is not a VOICES2C packet");
  TPacket command = WithMagic(0xBEF0, 24);
  EXPECT_EQ(message_of([&] { TVoiceC2SView v(command); }), "Udp packet is not a VOICEC2S packet");
}

TEST(PacketViews, WriteFieldsInPlaceLittleEndian) {
  TPacket p = WithMagic(0xBEF3, 22);
  TVoiceS2CView v(p);
  v.SetSelector(1);
  v.SetAttributeByte(0xAB);
  v.SetConnectionId(0x11223344);
  v.SetPlayerId(0x55667788);
  v.SetVoiceSequence(0x99AA);
  v.SetAttributeWord(0xBBCC);
  v.SetSpeakerId(0xDDEEFF00);
  v.SetSpeakerSequence(0x1357);
  // Expected layout: selector at 2, attribute byte at 3, connection id at 4, player id at 8, voice
  // sequence at 12, attribute word at 14, speaker at 16, speaker sequence at 20.
  const std::vector<uint8_t> expected = {0xF3, 0xBE, 0x01, 0xAB, 0x44, 0x33, 0x22, 0x11,
                                         0x88, 0x77, 0x66, 0x55, 0xAA, 0x99, 0xCC, 0xBB,
                                         0x00, 0xFF, 0xEE, 0xDD, 0x57, 0x13};
  EXPECT_EQ(std::vector<uint8_t>(p.Bytes().begin(), p.Bytes().end()), expected);

  // In a command the code is at byte 2, the sequence at 12 and the resend count at 16.
  TPacket c = WithMagic(0xBEF0, 24);
  TCommandView cv(c);
  cv.SetCode(8);
  cv.SetSequence(0x01000002);
  cv.SetResendCount(3);
  EXPECT_EQ(GetU16(c.Data(), 2), 8);
  EXPECT_EQ(GetU32(c.Data(), 12), 0x01000002u);
  EXPECT_EQ(GetU16(c.Data(), 16), 3);
  EXPECT_EQ(cv.Code(), 8);
}

TEST(Packet, AssignCopiesBytesAndPeerAndRewinds) {
  TPacket original(std::vector<uint8_t>{1, 2, 3, 4});
  original.SetPeer("10.0.0.7", 5000);
  original.Seek(3);
  TPacket copy;
  // Assign copies into storage of its own, takes the peer along and resets the position to 0.
  copy.Assign(original);
  copy.Data()[0] = 9;  // separate storage
  EXPECT_EQ(original.Data()[0], 1);
  EXPECT_EQ(copy.Size(), 4u);
  EXPECT_EQ(copy.Position(), 0u);
  EXPECT_EQ(copy.PeerIP, "10.0.0.7");
  EXPECT_EQ(copy.PeerPort, 5000);

  uint8_t out[8];
  copy.Seek(2);
  // Reading from position 2 of 4 bytes yields only 2, so out[1] is the last byte.
  EXPECT_EQ(copy.Read(out), 2u);
  EXPECT_EQ(out[1], 4);
  // After the read the position is at the end, so writing 3 bytes grows the packet from 4 to 7.
  copy.Write(std::vector<uint8_t>{7, 7, 7});  // grows at the end
  EXPECT_EQ(copy.Size(), 7u);
}

TEST(Packet, AParsedPeerGoesWithItsTextAndNoFurther) {
  TPacket original(std::vector<uint8_t>{1, 2});
  EXPECT_EQ(original.PeerAddress(), std::nullopt);
  original.SetPeer("10.0.0.7", 5000, 0x0700000Au);
  std::unique_ptr<TPacket> copy = original.Clone();
  EXPECT_EQ(copy->PeerAddress(), std::optional<uint32_t>(0x0700000Au));
  EXPECT_EQ(copy->PeerIP, "10.0.0.7");
  // A new text without its parsed form: the old form must not stay behind.
  copy->SetPeer("10.0.0.8", 5000);
  // Setting a peer text without a parsed form clears the old parsed form.
  EXPECT_EQ(copy->PeerAddress(), std::nullopt);
  TPacket reused;
  reused.Assign(original);
  // A later Assign replaces the parsed form an earlier one brought along.
  reused.Assign(*copy);
  EXPECT_EQ(reused.PeerAddress(), std::nullopt);
}

}  // namespace
}  // namespace halvane
