#include "voice/channel_commands.h"

#include <string>
#include <vector>

#include "channels/channels.h"
#include "common/little_endian.h"
#include "common/packets.h"
#include "common/voice_protocol.h"
#include "common/wire_string.h"
#include "voice/announce.h"
#include "voice/notify.h"
#include "voice/permissions.h"
#include "voice/player_registry.h"
#include "voice/wire.h"

namespace halvane {

namespace {

TChannel* RequestedChannel(TEventContext& ctx, const TPacket& request)
    REQUIRES(ctx.Clients.Lock, ctx.Channels) {
  return ctx.Channels.FindChannel(GetU32(request.Data(), 24));
}

// The channel holding Default loses it (and is announced), so that a new
// default can take its place.
void TakeDefaultAway(TEventContext& ctx, uint32_t by) REQUIRES(ctx.Clients.Lock, ctx.Channels) {
  int64_t id = ctx.Channels.DefaultChannelId();
  if (id < 0) return;
  TChannel* holder = ctx.Channels.FindChannel(static_cast<uint32_t>(id));
  holder->Flags &= ~kChannelDefault;
  AnnounceChannelFlags(ctx, *holder, by);
}

// Announcements for the ids of ChangedIds, copied first: announcing must not
// see the list change under it.
std::vector<std::string> ChangedIds(TEventContext& ctx) REQUIRES(ctx.Clients.Lock, ctx.Channels) {
  return ctx.Channels.ChangedIds();
}

// One changed text value: 24 channel, 28 text, then the by field.
PacketPtr NewTextChange(int16_t code, size_t size, uint32_t channel, size_t max_length,
                        std::string_view text, uint32_t by) {
  PacketPtr packet = NewNotification(code, size);
  PutU32(packet->Data(), 24, channel);
  WriteWireString(packet->Data(), 28, max_length, text);
  PutU32(packet->Data(), 28 + max_length + 1, by);
  return packet;
}

// One changed 16-bit value: 24 channel, 28 value, 30 by.
PacketPtr NewWordChange(int16_t code, uint32_t channel, uint16_t value, uint32_t by) {
  PacketPtr packet = NewNotification(code, 34);
  PutU32(packet->Data(), 24, channel);
  PutU16(packet->Data(), 28, value);
  PutU32(packet->Data(), 30, by);
  return packet;
}

}  // namespace

void HandleCreateChannel(TEventContext& ctx, TPacket& request) {
  TClientObject& sender = *ctx.Current;
  const uint8_t* p = request.Data();
  auto channel = std::make_unique<TChannel>();
  channel->Flags = GetU16(p, 24);
  channel->Codec = GetU16(p, 26);
  channel->Parent = GetI32(p, 28);
  channel->Name = ReadWireString(p, 32, 29);
  channel->Topic = ReadWireString(p, 62, 29);
  channel->Description = ReadWireString(p, 92, 99);
  channel->Password = ReadWireString(p, 192, 29);
  channel->Order = GetU16(p, 222);
  channel->MaxUsers = GetU16(p, 224);

  const bool admin = IsServerAdmin(sender);
  if (channel->Codec <= kCodecWindowsCELP52 && !ctx.Settings.CodecAllowed(channel->Codec)) {
    return SendError(ctx, proto::kErrCodecNotAllowed, request);
  }
  if (!admin && !(channel->Flags & kChannelUnregistered)) {
    return SendError(ctx, proto::kErrServerAdminRequired, request);
  }
  if (!admin && (channel->Flags & kChannelDefault)) {
    return SendError(ctx, proto::kErrServerAdminRequired, request);
  }
  if (!(ctx.Settings.ServerFlags & proto::kServerFlagFreeTopLevelChannels)) {
    if (!admin && channel->Parent == -1) {
      return SendError(ctx, proto::kErrServerAdminRequired, request);
    }
    if (!IsChannelAdmin(sender)) return SendError(ctx, proto::kErrChannelAdminRequired, request);
  }
  const int32_t id = ctx.Channels.AddChannel(std::move(channel));
  if (id < 0) return SendError(ctx, static_cast<int16_t>(id), request);

  for (const std::string& changed : ChangedIds(ctx)) {
    if (TChannel* former = ctx.Channels.FindChannel(static_cast<uint32_t>(std::stoul(changed)))) {
      AnnounceChannelFlags(ctx, *former, sender.PlayerId);
    }
  }
  TChannel& created = *ctx.Channels.FindChannel(static_cast<uint32_t>(id));
  PacketPtr announcement = NewNotification(proto::kChannelCreated, 204);
  WriteChannelEntry(announcement->Data(), 24, created);
  PutU32(announcement->Data(), 200, sender.PlayerId);
  SendToEach(ctx, *announcement, [](const TClientObject&) { return true; });

  if ((created.Flags & kChannelUnregistered) && created.Parent == -1) {
    const uint32_t old_id = sender.ChannelId;
    sender.ChannelId = created.Id;
    AnnounceSwitch(ctx, sender, old_id, created.Id);
  }
}

void HandleSetChannelPassword(TEventContext& ctx, TPacket& request) {
  TChannel* channel = RequestedChannel(ctx, request);
  if (channel == nullptr) return SendError(ctx, proto::kErrNoSuchChannel, request);
  if (!IsModerator(*ctx.Current)) return SendError(ctx, proto::kErrModeratorRequired, request);
  const std::string password = ReadWireString(request.Data(), 28, 29);
  if (channel->Parent != -1 && !password.empty()) {
    return SendError(ctx, proto::kErrSubChannelPassword, request);
  }
  channel->Password = password;
  if (password.empty()) {
    channel->Flags &= ~kChannelHasPassword;
  } else {
    channel->Flags |= kChannelHasPassword;
  }
  PacketPtr confirmation = NewNotification(proto::kChannelPasswordSet, 28);
  PutU32(confirmation->Data(), 24, channel->Id);
  SendTo(ctx, *ctx.Current, std::move(confirmation));
  AnnounceChannelFlags(ctx, *channel, ctx.Current->PlayerId);
}

void HandleSetChannelFlags(TEventContext& ctx, TPacket& request) {
  TChannel* channel = RequestedChannel(ctx, request);
  if (channel == nullptr) return SendError(ctx, proto::kErrNoSuchChannel, request);
  if (channel->Parent != -1) return SendError(ctx, proto::kErrTopLevelOnly, request);
  if (!IsModerator(*ctx.Current)) return SendError(ctx, proto::kErrModeratorRequired, request);
  const uint16_t flags = GetU16(request.Data(), 28);
  const uint16_t codec = GetU16(request.Data(), 30);
  const uint32_t by = ctx.Current->PlayerId;
  if (flags & kChannelDefault) TakeDefaultAway(ctx, by);
  channel->Flags = flags;
  channel->Codec = codec;
  AnnounceChannelFlags(ctx, *channel, by);
}

void HandleSetChannelValue(TEventContext& ctx, TPacket& request) {
  TChannel* channel = RequestedChannel(ctx, request);
  if (channel == nullptr) return SendError(ctx, proto::kErrNoSuchChannel, request);
  if (!IsModerator(*ctx.Current)) return SendError(ctx, proto::kErrModeratorRequired, request);
  const uint8_t* p = request.Data();
  const uint32_t by = ctx.Current->PlayerId;
  PacketPtr announcement;
  switch (static_cast<int16_t>(TCommandView(request).Code())) {
    case proto::kSetChannelName: {
      const std::string name = ReadWireString(p, 28, 29);
      if (ctx.Channels.NameTakenFor(*channel, name)) {
        return SendError(ctx, proto::kErrChannelNameInUse, request);
      }
      channel->Name = name;
      announcement =
          NewTextChange(proto::kChannelNameChanged, 62, channel->Id, 29, channel->Name, by);
      break;
    }
    case proto::kSetChannelTopic:
      channel->Topic = ReadWireString(p, 28, 29);
      announcement =
          NewTextChange(proto::kChannelTopicChanged, 62, channel->Id, 29, channel->Topic, by);
      break;
    case proto::kSetChannelDescription:
      channel->Description = ReadWireString(p, 28, 99);
      announcement = NewTextChange(proto::kChannelDescriptionChanged, 132, channel->Id, 99,
                                   channel->Description, by);
      break;
    case proto::kSetChannelMaxUsers:
      channel->MaxUsers = GetU16(p, 28);
      announcement =
          NewWordChange(proto::kChannelMaxUsersChanged, channel->Id, channel->MaxUsers, by);
      break;
    case proto::kSetChannelOrder:
      channel->Order = GetU16(p, 28);
      announcement = NewWordChange(proto::kChannelOrderChanged, channel->Id, channel->Order, by);
      break;
    default:
      return;
  }
  AnnounceChannelChange(ctx, *announcement, by);
}

void HandleDeleteChannel(TEventContext& ctx, TPacket& request) {
  TChannel* channel = RequestedChannel(ctx, request);
  TClientObject& sender = *ctx.Current;
  if (channel == nullptr) return SendError(ctx, proto::kErrNoSuchChannel, request);
  if (!IsServerAdmin(sender) && channel->Parent == -1) {
    return SendError(ctx, proto::kErrServerAdminRequired, request);
  }
  if (!IsChannelAdmin(sender)) return SendError(ctx, proto::kErrChannelAdminRequired, request);
  if (PlayersInChannelFamily(ctx, channel->Id) != 0) {
    return SendError(ctx, proto::kErrChannelNotEmpty, request);
  }
  if (channel->Flags & kChannelDefault) return SendError(ctx, proto::kErrDefaultChannel, request);
  // The channel list refuses too when a subchannel holds Default (-117): the
  // sender waits for an answer either way.
  const int32_t result = ctx.Channels.DeleteChannel(channel->Id);
  if (result != 0) return SendError(ctx, static_cast<int16_t>(result), request);
  AnnounceChannelsDeleted(ctx, ChangedIds(ctx), sender.PlayerId);
}

void HandleSetChannel(TEventContext& ctx, TPacket& request) {
  TChannel* channel = RequestedChannel(ctx, request);
  TClientObject& sender = *ctx.Current;
  if (channel == nullptr) return SendError(ctx, proto::kErrNoSuchChannel, request);
  const TChannelInfo wanted = ReadChannelEntry(request.Data(), 24);
  const std::string password = ReadWireString(request.Data(), 200, 29);
  const bool is_default = ctx.Channels.DefaultChannelId() == static_cast<int64_t>(channel->Id) &&
                          (channel->Flags & kChannelDefault);
  if (is_default && !(wanted.Flags & kChannelDefault)) {
    return SendError(ctx, proto::kErrDefaultChannel, request);
  }
  if ((wanted.Flags & kChannelDefault) && !IsServerAdmin(sender)) {
    return SendError(ctx, proto::kErrServerAdminRequired, request);
  }
  if (!IsModerator(sender)) return SendError(ctx, proto::kErrModeratorRequired, request);
  if (wanted.Name != channel->Name && ctx.Channels.NameTakenFor(*channel, wanted.Name)) {
    return SendError(ctx, proto::kErrChannelNameInUse, request);
  }

  const uint32_t by = sender.PlayerId;
  bool changed = false;
  if (wanted.Flags != channel->Flags || wanted.Codec != channel->Codec) {
    if (wanted.Flags & kChannelDefault) TakeDefaultAway(ctx, by);
    channel->Flags = wanted.Flags;
    channel->Codec = wanted.Codec;
    changed = true;
  }
  if (wanted.Name != channel->Name) {
    channel->Name = wanted.Name;
    AnnounceChannelChange(
        ctx, *NewTextChange(proto::kChannelNameChanged, 62, channel->Id, 29, channel->Name, by),
        by);
  }
  if (wanted.Description != channel->Description) {
    channel->Description = wanted.Description;
    AnnounceChannelChange(ctx,
                          *NewTextChange(proto::kChannelDescriptionChanged, 132, channel->Id, 99,
                                         channel->Description, by),
                          by);
  }
  if (wanted.MaxUsers != channel->MaxUsers) {
    channel->MaxUsers = wanted.MaxUsers;
    AnnounceChannelChange(
        ctx, *NewWordChange(proto::kChannelMaxUsersChanged, channel->Id, channel->MaxUsers, by),
        by);
  }
  if (wanted.Order != channel->Order) {
    channel->Order = wanted.Order;
    AnnounceChannelChange(
        ctx, *NewWordChange(proto::kChannelOrderChanged, channel->Id, channel->Order, by), by);
  }
  if (wanted.Topic != channel->Topic) {
    channel->Topic = wanted.Topic;
    AnnounceChannelChange(
        ctx, *NewTextChange(proto::kChannelTopicChanged, 62, channel->Id, 29, channel->Topic, by),
        by);
  }
  // HasPassword with an empty password means "keep the password it has".
  const bool keep_password = (wanted.Flags & kChannelHasPassword) && password.empty();
  if (password != channel->Password.str() && !keep_password) {
    channel->Password = password;
    if (password.empty()) {
      channel->Flags &= ~kChannelHasPassword;
    } else {
      channel->Flags |= kChannelHasPassword;
    }
    changed = true;
  }
  if (changed) AnnounceChannelFlags(ctx, *channel, by);
}

}  // namespace halvane
