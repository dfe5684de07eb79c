/*
 * Builds TServerReadings by copying the player ids under the player-list lock, then the channel
 * count under the channel lock. It then asks the packet buffer for traffic and link quality once
 * both locks are released. A part that is not running leaves its readings at zero or empty.
 */
#include "voice/server_readings.h"

#include <cstdint>

#include "channels/channels.h"

namespace halvane {

TServerReadings ReadServer(TServerRecord& server) {
  TServerReadings readings;
  std::vector<uint32_t> player_ids;
  if (server.Clients) {
    TMutexLock players_lock(server.Clients->Lock);
    player_ids.reserve(server.Clients->Items.size());
    // The ids are copied so that link quality can be asked after this lock is released.
    for (const auto& player : server.Clients->Items) player_ids.push_back(player->PlayerId);
  }
  readings.Players = player_ids.size();
  if (server.Channels) {
    TChannelsLock channels_lock(*server.Channels);
    readings.Channels = server.Channels->List().size();
  }
  if (server.PacketBuffer) {
    readings.Traffic = server.PacketBuffer->GetTrafficTotals();
    readings.Links = server.PacketBuffer->GetLinkQuality(player_ids);
  }
  return readings;
}

}  // namespace halvane
