// Writes the seed corpus of voice_fuzz into the folder given as its argument:
// one input per request of the code table (sent by a player through its
// connection, at the request's size), one per packet kind and maintenance
// type (from a stranger and from a player), the clock moving past the login
// and connection timeouts, and all of them in one input. The seeds follow the
// code table, so a new request is seeded without anyone listing it here.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "common/little_endian.h"
#include "protocol/code_table.h"
#include "protocol/maintenance_messages.h"
#include "protocol/message.h"
#include "protocol/packet_headers.h"

namespace {

using namespace halvane;

using TBytes = std::vector<uint8_t>;

enum : uint8_t { kRaw = 0, kSpoofed = 1, kCommand = 2, kTime = 3 };

// One record of the input format (see voice_fuzz.cpp) for player `player`.
TBytes Record(uint8_t kind, uint8_t player, const TBytes& body) {
  TBytes out{static_cast<uint8_t>(kind | player << 2), 0, 0};
  PutU16(out.data(), 1, static_cast<uint16_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

TBytes BytesOf(const TPacket& packet) {
  return {packet.Bytes().begin(), packet.Bytes().end()};
}

TBytes Datagram(PacketKind kind, size_t size) {
  PacketPtr packet = NewPacket(kind, size);
  for (size_t i = 24; i < size; ++i) packet->Data()[i] = static_cast<uint8_t>('a' + i % 26);
  return BytesOf(*packet);
}

TBytes Maintenance(uint16_t type, size_t size) {
  PacketPtr packet = NewMaintenance(type, 0, 0, size);
  TMaintenanceView(*packet).SetSequence(1);
  SetChecksum(*packet);
  return BytesOf(*packet);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: voice_fuzz_seeds <folder>\n");
    return 2;
  }
  const std::string folder = argv[1];
  std::vector<std::pair<std::string, TBytes>> seeds;
  for (const TCodeInfo& info : CodeTable()) {
    if (info.Kind != TCodeKind::ckRequest) continue;
    TBytes body(2 + info.Size - kCommandHeaderSize, 0);
    PutU16(body.data(), 0, static_cast<uint16_t>(info.Code));
    seeds.emplace_back("request_" + std::to_string(info.Code), Record(kCommand, 1, body));
  }
  TLoginRequest login;
  login.ClientName = "Seed";
  login.ClientPlatform = "Linux";
  login.ClientVersion = {2, 0, 32, 60};
  login.NickName = "Newcomer";
  PacketPtr request = Encode(login);
  TMaintenanceView(*request).SetSequence(1);
  SetChecksum(*request);
  seeds.emplace_back("login_stranger", Record(kRaw, 0, BytesOf(*request)));
  seeds.emplace_back("login_short", Record(kRaw, 0, Maintenance(kMaintLoginRequest, 88)));
  seeds.emplace_back("login_reply",
                     Record(kSpoofed, 0, Maintenance(kMaintLoginReply, TLoginReply::kSize)));
  seeds.emplace_back("ping", Record(kSpoofed, 2, Maintenance(kMaintPing, 20)));
  seeds.emplace_back("ping_reply", Record(kSpoofed, 2, Maintenance(kMaintPingReply, 20)));
  seeds.emplace_back("ack", Record(kSpoofed, 0, Datagram(PacketKind::Ack, kAckSize)));
  seeds.emplace_back("command", Record(kSpoofed, 1, Datagram(PacketKind::Command, 60)));
  seeds.emplace_back("voice_c2s", Record(kSpoofed, 0, Datagram(PacketKind::VoiceC2S, 49)));
  seeds.emplace_back("voice_s2c", Record(kRaw, 0, Datagram(PacketKind::VoiceS2C, 55)));
  seeds.emplace_back("noise", Record(kRaw, 0, TBytes{0xF4, 0xBE, 0x03, 0x00, 1, 2, 3}));
  seeds.emplace_back("login_timeout", Record(kTime, 0, TBytes{40}));
  seeds.emplace_back("connection_timeout", Record(kTime, 0, TBytes{255}));
  TBytes all;
  for (const auto& [name, bytes] : seeds) all.insert(all.end(), bytes.begin(), bytes.end());
  seeds.emplace_back("everything", all);

  for (const auto& [name, bytes] : seeds) {
    std::ofstream file(folder + "/" + name, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    if (!file) {
      std::fprintf(stderr, "voice_fuzz_seeds: cannot write %s/%s\n", folder.c_str(), name.c_str());
      return 1;
    }
  }
  return 0;
}
