#pragma once
// What a client knows of the server it is logged in to: the channel tree and
// the players it can see, read from the join-time lists and kept current by
// the notifications that follow.
//
// TServerView is a plain value: not thread-safe, one owner (the thread that
// reads the client's inbox).

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/flags.h"
#include "protocol/packet.h"
#include "protocol/wire_entries.h"

namespace halvane {

class TServerView {
 public:
  // Updates the view from one delivered packet; packets that change nothing
  // known (voice, replies, unknown codes, short packets) are ignored.
  void Apply(const TPacket& packet);

  const std::vector<TChannelInfo>& Channels() const { return channels_; }
  const std::vector<TPlayerInfo>& Players() const { return players_; }
  const TChannelInfo* FindChannel(uint32_t id) const;
  // By name, ignoring case. With a parent name, the subchannel of that name
  // under it; without, a top-level channel first, else any channel.
  const TChannelInfo* FindChannelByName(const std::string& name,
                                        const std::string& parent = "") const;
  const TPlayerInfo* FindPlayer(uint32_t id) const;
  const TPlayerInfo* FindPlayerByNick(const std::string& nick) const;
  // Channels in tree order: each top-level channel (by Order, then name)
  // followed by its subchannels.
  std::vector<const TChannelInfo*> ChannelTree() const;

 private:
  void PutChannel(const TChannelInfo& channel);
  void PutPlayer(const TPlayerInfo& player);
  void RemoveChannel(uint32_t id);
  void RemovePlayer(uint32_t id);
  TPlayerInfo* MutablePlayer(uint32_t id);
  TChannelInfo* MutableChannel(uint32_t id);

  // Applies one decoded notification (server_view.cpp).
  friend struct TViewUpdate;

  std::vector<TChannelInfo> channels_;
  std::vector<TPlayerInfo> players_;
};

}  // namespace halvane
