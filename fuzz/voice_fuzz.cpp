// Feeds sequences of datagrams from a few peers to a virtual server: the
// packet buffer's receive side (validation, acknowledgements, ordering) and
// the listener's dispatch to every handler, on the handler scene of the voice
// tests (no socket, no thread, a manual clock). Three players have logged in
// and joined before the input is read, so that it reaches the handlers
// through real connections. The input is a sequence of records, each a head
// byte (kind in the low two bits, player in the rest), a 16-bit
// little-endian length and that many bytes:
//   0 raw      the bytes as a datagram from a port no player has
//   1 spoofed  the bytes as a datagram from the player's port, with the
//              player's connection and player ids written in and the
//              checksum made right where the kind has one
//   2 command  a 16-bit code and the payload after the 24-byte header, sent
//              by the player through its connection (numbered, resent and
//              acknowledged as a client does)
//   3 time     the manual clock moves on by 50 ms times (1 + first byte):
//              resends, keepalives and timeouts
// After each record both sides run until nothing moves. A crash, a
// sanitizer report, a scene that does not come to rest or a server whose
// player table disagrees with its connections is a finding.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>

#include "common/little_endian.h"
#include "protocol/packet_headers.h"
#include "voice/handler_scene.h"

namespace {

using halvane::PacketPtr;
using halvane::TPacket;
using halvane::testing::THandlerScene;

constexpr const char* kPlayers[] = {"Alpha", "Bravo", "Charlie"};
constexpr uint16_t kStrangerPort = 50000;
constexpr size_t kMaxRecords = 64;
// Far more rounds than any burst of 64 records needs.
constexpr int kMaxSteps = 20000;

[[noreturn]] void Finding(const char* what) {
  std::fprintf(stderr, "voice_fuzz: %s\n", what);
  std::abort();
}

void RunToRest(THandlerScene& scene) {
  for (int i = 0; i < kMaxSteps; ++i) {
    if (!scene.Step()) return;
  }
  Finding("the scene did not come to rest");
}

PacketPtr Spoofed(std::span<const uint8_t> body, uint32_t connection_id, uint32_t player_id) {
  auto packet = std::make_unique<TPacket>(body);
  const halvane::PacketKind kind = halvane::KindOf(*packet);
  if (kind == halvane::PacketKind::None) return packet;
  halvane::AddressTo(*packet, connection_id, player_id);
  if (kind == halvane::PacketKind::Command || kind == halvane::PacketKind::Maintenance) {
    halvane::SetChecksum(*packet);
  }
  return packet;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  THandlerScene scene({.ServerMaxUsers = 8});
  for (const char* name : kPlayers) scene.Join(name);
  size_t at = 0;
  for (size_t records = 0; at + 3 <= size && records < kMaxRecords; ++records) {
    const uint8_t head = data[at];
    const size_t length = std::min<size_t>(halvane::GetU16(data, at + 1), size - at - 3);
    const std::span<const uint8_t> body(data + at + 3, length);
    at += 3 + length;
    const char* name = kPlayers[(head >> 2) % std::size(kPlayers)];
    auto& player = scene[name];
    switch (head & 3) {
      case 0:
        scene.FromPort(kStrangerPort, std::make_unique<TPacket>(body));
        break;
      case 1:
        scene.FromPort(player.LocalPort(), Spoofed(body, player.ConnectionId(), player.PlayerId()));
        break;
      case 2: {
        if (body.size() < 2) break;
        PacketPtr command = player.NewCommand(static_cast<int16_t>(halvane::GetU16(body.data(), 0)),
                                              halvane::kCommandHeaderSize + body.size() - 2);
        std::memcpy(command->Data() + halvane::kCommandHeaderSize, body.data() + 2,
                    body.size() - 2);
        player.SendCommand(std::move(command));
        break;
      }
      default:
        scene.server.Clock().AdvanceMs(50 * (1 + (body.empty() ? 0 : body[0])));
        break;
    }
    RunToRest(scene);
  }
  // Every player the server lists still has its connection, and no more
  // players are listed than the server admits.
  size_t listed = 0;
  bool disconnected = false;
  scene.Inspect([&](halvane::TChannels&, halvane::TPlayerTable& players) {
    listed = players.size();
    for (const auto& p : players) {
      disconnected = disconnected ||
                     !scene.server.Record().PacketBuffer->ConnectionState(p->PlayerId).has_value();
    }
  });
  if (listed > 8) Finding("more players listed than the server admits");
  if (disconnected) Finding("a listed player has no connection");
  return 0;
}
