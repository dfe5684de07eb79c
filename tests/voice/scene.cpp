#include "voice/scene.h"
#include "voice/record_access.h"

#include <gtest/gtest.h>

#include <thread>

#include "transport/packet_buffers.h"

namespace halvane::testing {

TVoiceClient& TScene::Join(const std::string& name, const std::string& channel,
                           const std::string& login_name, const std::string& password) {
  auto client = server.NewClient();
  TClientLogin login;
  login.NickName = name;
  login.LogInName = login_name;
  login.Password = password;
  auto answer = client->Login(login);
  EXPECT_TRUE(answer && answer->Result == 1) << name;
  if (answer) connection_ids_[name] = answer->ConnectionId;
  EXPECT_TRUE(client->Join(channel)) << name;
  clients_[name] = std::move(client);
  Collect();  // the lists and the announcements of the arrival
  return *clients_[name];
}

bool TScene::Settled() {
  if (!server.Record().PacketBuffer->Settled()) return false;
  for (auto& [name, client] : clients_) {
    if (!client->Settled()) return false;
  }
  return true;
}

std::map<std::string, std::deque<PacketPtr>> TScene::Collect(std::chrono::milliseconds quiet) {
  // A slow machine (or a sanitizer) may take longer than `quiet` to answer,
  // so the quiet time only counts once both ends have nothing on its way.
  // A player who never acknowledges keeps the server unsettled; the wait for
  // settling is bounded for that.
  using Clock = std::chrono::steady_clock;
  const auto settle_deadline = Clock::now() + std::chrono::seconds(3);
  std::map<std::string, std::deque<PacketPtr>> got;
  for (auto& [name, client] : clients_) got[name];
  auto last_change = Clock::now();
  while (true) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    for (auto& [name, client] : clients_) {
      auto packets = client->TakeAll();
      if (packets.empty()) continue;
      last_change = Clock::now();
      for (auto& p : packets) got[name].push_back(std::move(p));
    }
    const auto now = Clock::now();
    if (now < settle_deadline && !Settled()) last_change = now;
    if (now - last_change >= quiet) break;
  }
  return got;
}

std::map<std::string, std::vector<int16_t>> TScene::CollectCodes() {
  std::map<std::string, std::vector<int16_t>> codes;
  for (auto& [name, packets] : Collect()) codes[name] = Codes(packets);
  return codes;
}

int32_t TScene::AddChannel(const std::string& name, int32_t parent, uint16_t flags,
                           const std::string& password, uint16_t max_users, uint16_t codec) {
  return AddChannelTo(server.Record(), name, parent, flags, password, max_users, codec);
}

void TScene::Inspect(const std::function<void(TChannels&, TPlayerTable&)>& f) {
  InspectRecord(server.Record(), f);
}

TClientObject TScene::Record(const std::string& name) {
  return PlayerRecord(server.Record(), Id(name));
}

}  // namespace halvane::testing
