/*
 * Test helpers that reach straight into a server record: InspectRecord holds the player-list lock
 * and the channel lock while a callback runs, and AddChannelTo and PlayerRecord each do their work
 * inside such a callback.
 */
#include "voice/record_access.h"

#include <gtest/gtest.h>

#include <memory>

namespace halvane::testing {

void InspectRecord(TServerRecord& record, const std::function<void(TChannels&, TPlayerTable&)>& f) {
  TClientList& clients = *record.Clients;
  TChannels& channels = *record.Channels;
  TMutexLock players(clients.Lock);
  TChannelsLock lock(channels);
  f(channels, clients.Items);
}

int32_t AddChannelTo(TServerRecord& record, const std::string& name, int32_t parent, uint16_t flags,
                     const std::string& password, uint16_t max_users, uint16_t codec) {
  // A negative id from AddChannel fails the EXPECT_GE below, which names the channel.
  int32_t id = -1;
  InspectRecord(record, [&](TChannels& channels, TPlayerTable&) REQUIRES(channels) {
    auto channel = std::make_unique<TChannel>();
    channel->Name = name;
    channel->Parent = parent;
    channel->Flags = flags;
    channel->Password = password;
    channel->MaxUsers = max_users;
    channel->Codec = codec;
    id = channels.AddChannel(std::move(channel));
  });
  EXPECT_GE(id, 0) << name;
  return id;
}

TClientObject PlayerRecord(TServerRecord& record, uint32_t id) {
  TClientObject copy;
  InspectRecord(record, [&](TChannels&, auto& players) {
    for (auto& p : players) {
      // Copies the whole entry; if no player matches, the default-constructed record is returned.
      if (p->PlayerId == id) copy = *p;
    }
  });
  return copy;
}

}  // namespace halvane::testing
