#include "client/server_view.h"

#include <algorithm>

#include "common/little_endian.h"
#include "common/text.h"
#include "protocol/codes.h"
#include "protocol/packet_headers.h"
#include "protocol/wire_string.h"

namespace halvane {

namespace {

int16_t CodeOf(const TPacket& packet) {
  return IsCommand(packet) ? static_cast<int16_t>(GetU16(packet.Data(), 2)) : 0;
}

}  // namespace

void TServerView::Apply(const TPacket& packet) {
  const int16_t code = CodeOf(packet);
  if (code == 0) return;
  const uint8_t* p = packet.Data();
  const size_t size = packet.Size();
  switch (code) {
    case proto::kChannelList:
      if (size < proto::kChannelListSize) return;
      for (uint32_t i = 0; i < std::min<uint32_t>(GetU32(p, 24), 3); ++i) {
        PutChannel(ReadChannelEntry(p, 28 + proto::kChannelEntrySize * i));
      }
      return;
    case proto::kPlayerList:
    case proto::kVisiblePlayerList:
      if (size < proto::kPlayerListSize) return;
      for (uint32_t i = 0; i < std::min<uint32_t>(GetU32(p, 24), 10); ++i) {
        PutPlayer(ReadPlayerEntry(p, 28 + proto::kPlayerEntrySize * i));
      }
      return;
    case proto::kPlayerJoined:
      if (size >= proto::kPlayerJoinedSize) PutPlayer(ReadPlayerEntry(p, 24));
      return;
    case proto::kPlayerLeft:
      if (size >= proto::kPlayerLeftSize) RemovePlayer(GetU32(p, 24));
      return;
    case proto::kPlayerKickedFromChannel:
    case proto::kPlayerSwitchedChannel:
      if (size < 38) return;
      if (TPlayerInfo* player = MutablePlayer(GetU32(p, 24))) {
        player->ChannelId = GetU32(p, 32);
        player->ChannelPrivileges = GetU16(p, 36);
      }
      return;
    case proto::kPlayerFlagsChanged:
      if (size < 32) return;
      if (TPlayerInfo* player = MutablePlayer(GetU32(p, 24))) player->Flags = GetU32(p, 28);
      return;
    case proto::kChannelPrivilegeChanged:
    case proto::kPlayerPrivilegeChanged: {
      if (size < 34) return;
      TPlayerInfo* player = MutablePlayer(GetU32(p, 24));
      const uint8_t action = p[28];
      const uint8_t bit = p[29];
      if (!player || bit >= 16) return;
      uint16_t& bits = code == proto::kChannelPrivilegeChanged ? player->ChannelPrivileges
                                                               : player->PlayerPrivileges;
      if (action == proto::kGrantedByPlayer || action == proto::kGrantedByServer) {
        bits = static_cast<uint16_t>(bits | (1u << bit));
      } else {
        bits = static_cast<uint16_t>(bits & ~(1u << bit));
      }
      return;
    }
    case proto::kChannelCreated:
      if (size >= 204) PutChannel(ReadChannelEntry(p, 24));
      return;
    case proto::kChannelNameChanged:
    case proto::kChannelTopicChanged:
      if (size < 62) return;
      if (TChannelInfo* c = MutableChannel(GetU32(p, 24))) {
        (code == proto::kChannelNameChanged ? c->Name : c->Topic) = ReadWireString(p, 28, 29);
      }
      return;
    case proto::kChannelFlagsChanged:
      if (size < 36) return;
      if (TChannelInfo* c = MutableChannel(GetU32(p, 24))) {
        c->Flags = GetU16(p, 28);
        c->Codec = GetU16(p, 30);
      }
      return;
    case proto::kChannelDescriptionChanged:
      if (size < 132) return;
      if (TChannelInfo* c = MutableChannel(GetU32(p, 24)))
        c->Description = ReadWireString(p, 28, 99);
      return;
    case proto::kChannelDeleted:
      if (size >= 30) RemoveChannel(static_cast<uint16_t>(GetI16(p, 24)));
      return;
    case proto::kChannelMaxUsersChanged:
    case proto::kChannelOrderChanged:
      if (size < 34) return;
      if (TChannelInfo* c = MutableChannel(GetU32(p, 24))) {
        (code == proto::kChannelMaxUsersChanged ? c->MaxUsers : c->Order) = GetU16(p, 28);
      }
      return;
    default:
      return;
  }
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
    const TChannelInfo* top = FindChannelByName(parent);
    if (!top) return nullptr;
    for (const TChannelInfo& c : channels_) {
      if (c.Parent == static_cast<int32_t>(top->Id) && SameText(c.Name, name)) return &c;
    }
    return nullptr;
  }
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
  return const_cast<TPlayerInfo*>(FindPlayer(id));
}

TChannelInfo* TServerView::MutableChannel(uint32_t id) {
  return const_cast<TChannelInfo*>(FindChannel(id));
}

}  // namespace halvane
