/*
 * Keeps the client's copy of channels and players in two vectors, fed by Apply. VisitCommand
 * decodes a packet as one of the listed notifications and calls the matching TViewUpdate overload,
 * which writes through the view's private Put, Remove and Mutable members. Lookups are linear
 * scans by id or by case-insensitive name, and ChannelTree sorts pointers into the vectors on each
 * call. Pointers returned by the Find members and ChannelTree point into those vectors, so a later
 * Apply that inserts or erases can invalidate them.
 */
#include "client/server_view.h"

#include <algorithm>

#include "common/text.h"
#include "protocol/channel_messages.h"
#include "protocol/login_messages.h"
#include "protocol/message.h"
#include "protocol/player_messages.h"

namespace halvane {

// One notification taken into the view; an overload per message.
struct TViewUpdate {
  TServerView& View;

  void operator()(const TChannelList& m) const {
    // Put replaces an entry with the same id, so a repeated list updates entries rather than
    // duplicating them.
    for (const TChannelInfo& channel : m.Channels) View.PutChannel(channel);
  }
  void operator()(const TPlayerList& m) const {
    for (const TPlayerInfo& player : m.Players) View.PutPlayer(player);
  }
  void operator()(const TPlayerJoined& m) const { View.PutPlayer(m.Player); }
  void operator()(const TPlayerLeft& m) const { View.RemovePlayer(m.PlayerId); }
  void operator()(const TPlayerKickedFromChannel& m) const {
    Move(m.PlayerId, m.NewChannelId, m.ChannelPrivileges);
  }
  void operator()(const TPlayerSwitchedChannel& m) const {
    Move(m.PlayerId, m.NewChannelId, m.ChannelPrivileges);
  }
  void operator()(const TPlayerFlagsChanged& m) const {
    // Updates for players the view does not know are dropped silently, here and in the other
    // handlers.
    if (TPlayerInfo* player = View.MutablePlayer(m.PlayerId)) player->Flags = m.Flags;
  }
  void operator()(const TPrivilegeChanged& m) const {
    TPlayerInfo* player = View.MutablePlayer(m.PlayerId);
    // A bit index of 16 or more is ignored, since the privilege fields are 16 bits wide.
    if (!player || m.Bit >= 16) return;
    // The channel-privilege code edits the player's channel bits; every other code here edits the
    // player-wide bits.
    uint16_t& bits = m.Code == proto::kChannelPrivilegeChanged ? player->ChannelPrivileges
                                                               : player->PlayerPrivileges;
    // Example: granting Bit 3 on bits 0x0001 gives 0x0009, and revoking it again gives 0x0001.
    if (m.Action == proto::kGrantedByPlayer || m.Action == proto::kGrantedByServer) {
      bits = static_cast<uint16_t>(bits | (1u << m.Bit));
    } else {
      bits = static_cast<uint16_t>(bits & ~(1u << m.Bit));
    }
  }
  void operator()(const TChannelCreated& m) const { View.PutChannel(m.Channel); }
  void operator()(const TChannelTextChanged& m) const {
    if (TChannelInfo* c = View.MutableChannel(m.ChannelId)) {
      (m.Code == proto::kChannelNameChanged ? c->Name : c->Topic) = m.Text;
    }
  }
  void operator()(const TChannelFlagsChanged& m) const {
    if (TChannelInfo* c = View.MutableChannel(m.ChannelId)) {
      c->Flags = m.Flags;
      c->Codec = m.Codec;
    }
  }
  void operator()(const TChannelDescriptionChanged& m) const {
    if (TChannelInfo* c = View.MutableChannel(m.ChannelId)) c->Description = m.Description;
  }
  void operator()(const TChannelDeleted& m) const {
    View.RemoveChannel(static_cast<uint16_t>(m.ChannelId));
  }
  void operator()(const TChannelValueChanged& m) const {
    if (TChannelInfo* c = View.MutableChannel(m.ChannelId)) {
      (m.Code == proto::kChannelMaxUsersChanged ? c->MaxUsers : c->Order) = m.Value;
    }
  }

  // Kick and switch both move the player and replace, not merge, its channel privileges with those
  // carried by the message.
  void Move(uint32_t player_id, uint32_t channel_id, uint16_t channel_privileges) const {
    if (TPlayerInfo* player = View.MutablePlayer(player_id)) {
      player->ChannelId = channel_id;
      player->ChannelPrivileges = channel_privileges;
    }
  }
};

void TServerView::Apply(const TPacket& packet) {
  VisitCommand<TChannelList, TPlayerList, TPlayerJoined, TPlayerLeft, TPlayerKickedFromChannel,
               TPlayerSwitchedChannel, TPlayerFlagsChanged, TPrivilegeChanged, TChannelCreated,
               TChannelTextChanged, TChannelFlagsChanged, TChannelDescriptionChanged,
               TChannelDeleted, TChannelValueChanged>(packet, TViewUpdate{*this});
}

const TChannelInfo* TServerView::FindChannel(uint32_t id) const {
  for (const TChannelInfo& c : channels_) {
    if (c.Id == id) return &c;
  }
  return nullptr;
}

const TChannelInfo* TServerView::FindChannelByName(const std::string& name,
                                                   const std::string& parent) const {
  if (!parent.empty()) {
    // The parent name is resolved with the parentless rule, so a top-level channel of that name is
    // preferred.
    const TChannelInfo* top = FindChannelByName(parent);
    if (!top) return nullptr;
    for (const TChannelInfo& c : channels_) {
      if (c.Parent == static_cast<int32_t>(top->Id) && SameText(c.Name, name)) return &c;
    }
    return nullptr;
  }
  // Without a parent, a top-level match is returned at once; otherwise the first matching channel
  // in vector order is kept.
  const TChannelInfo* any = nullptr;
  for (const TChannelInfo& c : channels_) {
    if (!SameText(c.Name, name)) continue;
    if (c.Parent == -1) return &c;
    if (!any) any = &c;
  }
  return any;
}

const TPlayerInfo* TServerView::FindPlayer(uint32_t id) const {
  for (const TPlayerInfo& p : players_) {
    if (p.Id == id) return &p;
  }
  return nullptr;
}

const TPlayerInfo* TServerView::FindPlayerByNick(const std::string& nick) const {
  for (const TPlayerInfo& p : players_) {
    if (SameText(p.NickName, nick)) return &p;
  }
  return nullptr;
}

std::vector<const TChannelInfo*> TServerView::ChannelTree() const {
  // Ties on Order are broken by upper-cased name, then by id, so the order is total and letter
  // case does not change it.
  auto by_order = [](const TChannelInfo* a, const TChannelInfo* b) {
    if (a->Order != b->Order) return a->Order < b->Order;
    const std::string la = UpperCase(a->Name), lb = UpperCase(b->Name);
    return la != lb ? la < lb : a->Id < b->Id;
  };
  std::vector<const TChannelInfo*> tops;
  for (const TChannelInfo& c : channels_) {
    // A subchannel whose parent is unknown is shown at the top level rather
    // than lost.
    if (c.Parent == -1 || !FindChannel(static_cast<uint32_t>(c.Parent))) tops.push_back(&c);
  }
  std::sort(tops.begin(), tops.end(), by_order);
  std::vector<const TChannelInfo*> tree;
  for (const TChannelInfo* top : tops) {
    tree.push_back(top);
    // Only channels with Parent -1 gather subchannels; an orphan promoted to the top is listed
    // alone.
    if (top->Parent != -1) continue;
    std::vector<const TChannelInfo*> subs;
    for (const TChannelInfo& c : channels_) {
      if (c.Parent == static_cast<int32_t>(top->Id)) subs.push_back(&c);
    }
    std::sort(subs.begin(), subs.end(), by_order);
    tree.insert(tree.end(), subs.begin(), subs.end());
  }
  return tree;
}

void TServerView::PutChannel(const TChannelInfo& channel) {
  if (TChannelInfo* known = MutableChannel(channel.Id)) {
    *known = channel;
  } else {
    channels_.push_back(channel);
  }
}

void TServerView::PutPlayer(const TPlayerInfo& player) {
  if (TPlayerInfo* known = MutablePlayer(player.Id)) {
    *known = player;
  } else {
    players_.push_back(player);
  }
}

void TServerView::RemoveChannel(uint32_t id) {
  std::erase_if(channels_, [id](const TChannelInfo& c) { return c.Id == id; });
}

void TServerView::RemovePlayer(uint32_t id) {
  std::erase_if(players_, [id](const TPlayerInfo& p) { return p.Id == id; });
}

TPlayerInfo* TServerView::MutablePlayer(uint32_t id) {
  // Reuses the const lookup; casting away const is allowed because the element lives in this
  // non-const view's own vector.
  return const_cast<TPlayerInfo*>(FindPlayer(id));
}

TChannelInfo* TServerView::MutableChannel(uint32_t id) {
  return const_cast<TChannelInfo*>(FindChannel(id));
}

}  // namespace halvane
