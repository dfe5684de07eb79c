// Voice relay over real UDP: who hears a frame, and the relayed frame byte
// for byte.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include <vector>

#include "protocol/packet_headers.h"
#include "support/recording_log.h"
#include "voice/scene.h"

namespace halvane {
namespace {

using testing::TScene;

// A UDP socket on 127.0.0.1 without any protocol behind it.
class TBareSocket {
 public:
  TBareSocket() : fd_(::socket(AF_INET, SOCK_DGRAM, 0)) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
  }
  ~TBareSocket() { ::close(fd_); }
  void SendTo(uint16_t port, std::span<const uint8_t> data) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::sendto(fd_, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
  void SendLogin(uint16_t port, const std::string& nick) {
    PacketPtr request = NewMaintenance(kMaintLoginRequest, 0, 0, 180);
    PutU16(request->Data(), 84, 13);  // version 0.0.13.0
    request->Data()[150] = static_cast<uint8_t>(nick.size());
    std::memcpy(request->Data() + 151, nick.data(), nick.size());
    SetChecksum(*request);
    SendTo(port, request->Bytes());
  }
  // The first datagram within 2 s for which `match` holds.
  PacketPtr Receive(const std::function<bool(const TPacket&)>& match) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) != 1) continue;
      uint8_t buffer[8192];
      ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) continue;
      auto packet = std::make_unique<TPacket>(std::span<const uint8_t>(buffer, size_t(n)));
      if (match(*packet)) return packet;
    }
    return nullptr;
  }

 private:
  int fd_;
};

const std::vector<uint8_t> kVoice = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x81, 0x92};

// The voice frames each player received: (speaker id, byte 2) in order.
struct THeard {
  uint32_t speaker;
  uint8_t byte2;
  bool operator==(const THeard&) const = default;
};
std::map<std::string, std::vector<THeard>> Heard(TScene& scene) {
  std::map<std::string, std::vector<THeard>> heard;
  for (auto& [name, packets] : scene.Collect()) {
    heard[name];
    for (auto& p : packets) {
      if (IsVoiceS2C(*p)) heard[name].push_back({GetU32(p->Data(), 16), p->Data()[2]});
    }
  }
  return heard;
}

std::vector<uint8_t> TargetList(std::initializer_list<std::pair<uint8_t, uint32_t>> entries,
                                const std::vector<uint8_t>& voice = kVoice) {
  std::vector<uint8_t> payload{static_cast<uint8_t>(entries.size())};
  for (auto [kind, id] : entries) {
    payload.push_back(kind);
    for (int i = 0; i < 4; ++i) payload.push_back(static_cast<uint8_t>(id >> (8 * i)));
  }
  payload.insert(payload.end(), voice.begin(), voice.end());
  return payload;
}

TEST(Relay, RelayedFrameByteForByte) {
  TScene scene;
  scene.Join("A");
  scene.Join("B");
  // Two frames, so that both sequence numbers are seen moving.
  scene["A"].SendVoice(0, kVoice, 0xAB, 0xC0DE);
  scene["A"].SendVoice(0, kVoice, 0xAB, 0xC0DE);
  auto got = scene.Collect();
  std::vector<const TPacket*> frames;
  for (auto& p : got["B"]) {
    if (IsVoiceS2C(*p)) frames.push_back(p.get());
  }
  ASSERT_EQ(frames.size(), 2u);
  for (uint16_t n = 1; n <= 2; ++n) {
    const TPacket& f = *frames[n - 1];
    std::vector<uint8_t> expected = {0xF3, 0xBE, 0x00, 0xAB};
    auto u32 = [&](uint32_t v) {
      for (int i = 0; i < 4; ++i) expected.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    auto u16 = [&](uint16_t v) {
      expected.push_back(static_cast<uint8_t>(v));
      expected.push_back(static_cast<uint8_t>(v >> 8));
    };
    u32(scene.ConnectionId("B"));  // the receiver's connection
    u32(scene.Id("B"));            // the receiver
    u16(n);                        // the receiving connection's voice sequence
    u16(0xC0DE);                   // attribute word, unchanged
    u32(scene.Id("A"));            // the speaker
    u16(n);                        // the speaker's own sequence
    expected.insert(expected.end(), kVoice.begin(), kVoice.end());
    EXPECT_EQ(std::vector<uint8_t>(f.Bytes().begin(), f.Bytes().end()), expected) << n;
  }
  EXPECT_TRUE(got["A"].empty());
}

TEST(Relay, ChannelVoiceModerationAndJoining) {
  TScene scene({.ServerMaxUsers = 20});
  scene.server.AddAccount("boss", "pw", kServerAdmin);
  const int32_t room = scene.AddChannel("Room", -1, 8);
  scene.Join("A", "Room");
  scene.Join("B", "Room");
  scene.Join("C", "Room");
  scene.Join("Boss", "", "boss", "pw");  // in the default channel
  const uint32_t a = scene.Id("A");

  // Unmoderated: A is heard by B and C, not by A.
  scene["A"].SendVoice(0, kVoice);
  auto heard = Heard(scene);
  EXPECT_EQ(heard["B"], (std::vector<THeard>{{a, 0}}));
  EXPECT_EQ(heard["C"], (std::vector<THeard>{{a, 0}}));
  EXPECT_TRUE(heard["A"].empty());
  EXPECT_TRUE(heard["Boss"].empty());

  // Moderated, A without privilege: nobody.
  testing::TRequest(scene["Boss"], 205, 32).U32(24, room).U16(28, 8 | 2).U16(30, 3).Send();
  scene.Collect();
  scene["A"].SendVoice(0, kVoice);
  heard = Heard(scene);
  EXPECT_TRUE(heard["B"].empty() && heard["C"].empty());

  // With Voice granted, B and C hear A again.
  testing::TRequest(scene["Boss"], 306, 30).U32(24, a).U8(28, 0).U8(29, 2).Send();
  scene.Collect();
  scene["A"].SendVoice(0, kVoice);
  heard = Heard(scene);
  EXPECT_EQ(heard["B"], (std::vector<THeard>{{a, 0}}));
  EXPECT_EQ(heard["C"], (std::vector<THeard>{{a, 0}}));

  // A player that has logged in but not joined is not heard, but it is sent
  // what others say. (Its own client transport would refuse voice before the
  // login has ended, so it listens here on a bare socket.)
  TBareSocket lurker;
  lurker.SendLogin(scene.server.Port(), "Lurker");
  auto reply = lurker.Receive([](const TPacket& p) { return IsMaintenance(p); });
  ASSERT_TRUE(reply);
  const uint32_t lurker_id = GetU32(reply->Data(), 112);
  // It sits in the default channel with Boss; its voice is not relayed.
  PacketPtr own = std::make_unique<TPacket>(16 + kVoice.size());
  PutU16(own->Data(), 0, kMagicVoiceC2S);
  PutU32(own->Data(), 4, GetU32(reply->Data(), 108));
  PutU32(own->Data(), 8, lurker_id);
  lurker.SendTo(scene.server.Port(), own->Bytes());
  heard = Heard(scene);
  EXPECT_TRUE(heard["Boss"].empty());
  scene["Boss"].SendVoice(0, kVoice);
  auto frame = lurker.Receive([](const TPacket& p) { return IsVoiceS2C(p); });
  ASSERT_TRUE(frame);
  EXPECT_EQ(GetU32(frame->Data(), 8), lurker_id);
  EXPECT_EQ(GetU32(frame->Data(), 16), scene.Id("Boss"));
}

TEST(Relay, ParentChannelSelector) {
  testing::TLogRecorder recorder;
  TScene scene;
  const int32_t top = scene.AddChannel("Top", -1, 8);
  const int32_t sub = scene.AddChannel("Sub", top, 0);
  scene.Join("A", "Top");
  scene.Join("B", "Top");
  // Selector 2 from a top-level channel: dropped, with its log line.
  scene["A"].SendVoice(2, kVoice);
  auto heard = Heard(scene);
  EXPECT_TRUE(heard["B"].empty());
  EXPECT_TRUE(recorder.Log().Contains(
      "THVUDPListener.ProgressVoiceData_SendVoiceDataToParentChannel, unable to get "
      "parentchannel"));

  // From a subchannel the parent's moderation counts, and only the
  // subchannel's players hear it.
  scene.Join("S1");
  scene.Join("S2");
  testing::TRequest(scene["S1"], 303, 58).U32(24, sub).Send();
  testing::TRequest(scene["S2"], 303, 58).U32(24, sub).Send();
  scene.Collect();
  scene["S1"].SendVoice(2, kVoice);
  heard = Heard(scene);
  EXPECT_EQ(heard["S2"], (std::vector<THeard>{{scene.Id("S1"), 2}}));
  EXPECT_TRUE(heard["A"].empty() && heard["B"].empty());

  scene.Inspect([&](TChannels& channels, TPlayerTable&)
                    REQUIRES(channels) { channels.FindChannel(top)->Flags |= kChannelModerated; });
  scene["S1"].SendVoice(2, kVoice);
  heard = Heard(scene);
  EXPECT_TRUE(heard["S2"].empty());
  scene["S1"].SendVoice(0, kVoice);  // the subchannel itself is not moderated
  heard = Heard(scene);
  EXPECT_EQ(heard["S2"].size(), 1u);
}

TEST(Relay, TargetLists) {
  TScene scene({.ServerMaxUsers = 20});
  const int32_t room = scene.AddChannel("Room", -1, 8);
  scene.Join("A");
  scene.Join("B", "Room");
  scene.Join("C", "Room");
  scene.Join("D");
  const uint32_t a = scene.Id("A"), b = scene.Id("B");
  const uint32_t d = scene.Id("D");

  struct Case {
    const char* what;
    std::vector<uint8_t> payload;
    std::map<std::string, std::vector<THeard>> expected;
  };
  const Case cases[] = {
      {"B twice and B's channel once: three times, byte 2 = 1, 1, 0",
       TargetList({{1, b}, {1, b}, {0, static_cast<uint32_t>(room)}}),
       {{"B", {{a, 1}, {a, 1}, {a, 0}}}, {"C", {{a, 0}}}}},
      {"count 0: nobody", TargetList({}), {}},
      {"the speaker itself and unknown ids: nobody",
       TargetList({{1, a}, {1, 999}, {0, 999}, {7, b}}),
       {}},
      {"a player outside the speaker's channel is reached",
       TargetList({{1, d}}),
       {{"D", {{a, 1}}}}},
  };
  for (const Case& c : cases) {
    scene["A"].SendVoice(1, c.payload);
    auto heard = Heard(scene);
    for (const char* name : {"A", "B", "C", "D"}) {
      auto it = c.expected.find(name);
      EXPECT_EQ(heard[name], it == c.expected.end() ? std::vector<THeard>{} : it->second)
          << c.what << ": " << name;
    }
  }

  // A list that runs past the end of the datagram is dropped without harm.
  std::vector<uint8_t> truncated = TargetList({{1, b}, {1, b}}, {});
  truncated[0] = 3;
  scene["A"].SendVoice(1, truncated);
  std::vector<uint8_t> no_count;  // not even the count byte
  scene["A"].SendVoice(1, no_count);
  EXPECT_TRUE(Heard(scene)["B"].empty());

  // NoWhisper blocks list voice but not channel voice.
  testing::TRequest(scene["B"], 304, 28).U32(24, kNoWhisper).Send();
  scene.Collect();
  scene["A"].SendVoice(1, TargetList({{1, b}, {0, static_cast<uint32_t>(room)}}));
  auto heard = Heard(scene);
  EXPECT_TRUE(heard["B"].empty());
  EXPECT_EQ(heard["C"], (std::vector<THeard>{{a, 0}}));
  scene["C"].SendVoice(0, kVoice);
  EXPECT_EQ(Heard(scene)["B"], (std::vector<THeard>{{scene.Id("C"), 0}}));
}

TEST(Relay, PublicServerReachesOnlySiblingsAndTheParent) {
  TScene scene({.ServerType = 2, .ServerMaxUsers = 20});
  const int32_t top = scene.AddChannel("Top", -1, 8);
  const int32_t s1 = scene.AddChannel("S1", top, 0);
  const int32_t s2 = scene.AddChannel("S2", top, 0);
  const int32_t other = scene.AddChannel("Other", -1, 8);
  scene.Join("Speaker", "Top");
  scene.Join("InTop", "Top");
  scene.Join("InS1");
  scene.Join("InS2");
  scene.Join("InOther", "Other");
  for (auto [name, channel] : {std::pair{"InS1", s1}, {"InS2", s2}}) {
    testing::TRequest(scene[name], 303, 58).U32(24, channel).Send();
  }
  scene.Collect();
  const uint32_t speaker = scene.Id("Speaker");
  auto list_to = [](int32_t channel) { return TargetList({{0, static_cast<uint32_t>(channel)}}); };

  // From the top-level channel, its own subchannel is neither a sibling nor
  // the parent: not reached. Another top-level channel is a sibling.
  scene["Speaker"].SendVoice(1, list_to(s1));
  EXPECT_TRUE(Heard(scene)["InS1"].empty());
  scene["Speaker"].SendVoice(1, list_to(other));
  EXPECT_EQ(Heard(scene)["InOther"], (std::vector<THeard>{{speaker, 0}}));

  // From S1: the sibling S2 and the parent Top are reached.
  testing::TRequest(scene["Speaker"], 303, 58).U32(24, s1).Send();
  scene.Collect();
  scene["Speaker"].SendVoice(1, list_to(s2));
  EXPECT_EQ(Heard(scene)["InS2"], (std::vector<THeard>{{speaker, 0}}));
  scene["Speaker"].SendVoice(1, list_to(top));
  EXPECT_EQ(Heard(scene)["InTop"], (std::vector<THeard>{{speaker, 0}}));
  scene["Speaker"].SendVoice(1, list_to(other));
  EXPECT_TRUE(Heard(scene)["InOther"].empty());
}

}  // namespace
}  // namespace halvane
