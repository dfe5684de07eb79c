/*
 * Carries out the channel commands. Each handler finds the named channel, runs its permission and
 * value checks in order, changes the channel in place and announces every change. Each Store
 * helper writes one field and then announces it, so a field change never goes out without its
 * news. Default stays on one channel: before a channel takes it, TakeDefaultAway clears it from
 * its holder and announces that. All helpers run under the event's player-list and channel locks.
 */
#include "voice/channel_commands.h"

#include <string>
#include <vector>

#include "channels/channels.h"
#include "protocol/message.h"
#include "voice/announce.h"
#include "voice/entries.h"
#include "voice/permissions.h"
#include "voice/player_registry.h"
#include "voice/send_to.h"

namespace halvane {

namespace {

// The channel holding Default loses it (and is announced), so that a new
// default can take its place.
void TakeDefaultAway(TEventContext& ctx, uint32_t by) REQUIRES(ctx.Clients.Lock, ctx.Channels) {
  // A negative id means no channel holds Default, so there is nothing to take away.
  int64_t id = ctx.Channels.DefaultChannelId();
  if (id < 0) return;
  TChannel* holder = ctx.Channels.FindChannel(static_cast<uint32_t>(id));
  // Only the Default bit is cleared; the holder's other flags stay, and the change is announced as
  // made by `by`.
  holder->Flags &= ~kChannelDefault;
  AnnounceChannelFlags(ctx, *holder, by);
}

// Announcements for the ids of ChangedIds, copied first: announcing must not
// see the list change under it.
std::vector<std::string> ChangedIds(TEventContext& ctx) REQUIRES(ctx.Clients.Lock, ctx.Channels) {
  return ctx.Channels.ChangedIds();
}

// Each Store helper writes the field first, then announces the value read back from the channel
// with the player id `by`.
void StoreName(TEventContext& ctx, TChannel& channel, const std::string& name, uint32_t by)
    REQUIRES(ctx.Clients.Lock, ctx.Channels) {
  channel.Name = name;
  AnnounceChannelChange(
      ctx, TChannelTextChanged{proto::kChannelNameChanged, channel.Id, channel.Name, by});
}

// The topic uses the same text-change announcement as the name, told apart by
// kChannelTopicChanged.
void StoreTopic(TEventContext& ctx, TChannel& channel, const std::string& topic, uint32_t by)
    REQUIRES(ctx.Clients.Lock, ctx.Channels) {
  channel.Topic = topic;
  AnnounceChannelChange(
      ctx, TChannelTextChanged{proto::kChannelTopicChanged, channel.Id, channel.Topic, by});
}

void StoreDescription(TEventContext& ctx, TChannel& channel, const std::string& description,
                      uint32_t by) REQUIRES(ctx.Clients.Lock, ctx.Channels) {
  channel.Description = description;
  AnnounceChannelChange(ctx, TChannelDescriptionChanged{channel.Id, channel.Description, by});
}

// MaxUsers and Order share TChannelValueChanged, told apart by their message code.
void StoreMaxUsers(TEventContext& ctx, TChannel& channel, uint16_t max_users, uint32_t by)
    REQUIRES(ctx.Clients.Lock, ctx.Channels) {
  channel.MaxUsers = max_users;
  AnnounceChannelChange(
      ctx, TChannelValueChanged{proto::kChannelMaxUsersChanged, channel.Id, channel.MaxUsers, by});
}

void StoreOrder(TEventContext& ctx, TChannel& channel, uint16_t order, uint32_t by)
    REQUIRES(ctx.Clients.Lock, ctx.Channels) {
  channel.Order = order;
  AnnounceChannelChange(
      ctx, TChannelValueChanged{proto::kChannelOrderChanged, channel.Id, channel.Order, by});
}

// The channel a request names and the moderator test that every value
// change starts with; null after an ErrorReply.
TChannel* ModeratedChannel(TEventContext& ctx, uint32_t channel_id)
    REQUIRES(ctx.Clients.Lock, ctx.Channels) {
  TChannel* channel = ctx.Channels.FindChannel(channel_id);
  // An unknown channel answers kErrNoSuchChannel, and the null channel is returned below.
  if (channel == nullptr) {
    SendError(ctx, proto::kErrNoSuchChannel);
  } else if (!IsModerator(*ctx.Current)) {
    SendError(ctx, proto::kErrModeratorRequired);
    return nullptr;
  }
  return channel;
}

}  // namespace

// Checks run in this order: codec, registration, Default, then the top-level rules. The first that
// fails answers its error and no channel is made.
void HandleCreateChannel(TEventContext& ctx, const TCreateChannel& request) {
  TClientObject& sender = *ctx.Current;
  const TChannelInfo& wanted = request.Channel;
  const bool admin = IsServerAdmin(sender);
  // Only codec numbers up to kCodecWindowsCELP52 are tested against the server's allowed codecs;
  // higher numbers pass this check.
  if (wanted.Codec <= kCodecWindowsCELP52 && !ctx.Settings.CodecAllowed(wanted.Codec)) {
    return SendError(ctx, proto::kErrCodecNotAllowed);
  }
  // Without server admin rights a player may create only unregistered channels, and never one
  // carrying Default.
  if (!admin && !(wanted.Flags & kChannelUnregistered)) {
    return SendError(ctx, proto::kErrServerAdminRequired);
  }
  if (!admin && (wanted.Flags & kChannelDefault)) {
    return SendError(ctx, proto::kErrServerAdminRequired);
  }
  // Unless the server frees top-level channels, a top-level channel (Parent -1) needs server
  // admin, and every creation needs channel admin. For example, a channel admin who is not a
  // server admin may then create only subchannels.
  if (!(ctx.Settings.ServerFlags & proto::kServerFlagFreeTopLevelChannels)) {
    if (!admin && wanted.Parent == -1) return SendError(ctx, proto::kErrServerAdminRequired);
    if (!IsChannelAdmin(sender)) return SendError(ctx, proto::kErrChannelAdminRequired);
  }
  auto channel = std::make_unique<TChannel>();
  channel->Flags = wanted.Flags;
  channel->Codec = wanted.Codec;
  channel->Parent = wanted.Parent;
  channel->Name = wanted.Name;
  channel->Topic = wanted.Topic;
  channel->Description = wanted.Description;
  // The password comes from the request, not from the channel entry.
  channel->Password = request.Password;
  channel->Order = wanted.Order;
  channel->MaxUsers = wanted.MaxUsers;
  // AddChannel answers the new id, or a negative error code that goes back to the sender
  // unchanged.
  const int32_t id = ctx.Channels.AddChannel(std::move(channel));
  if (id < 0) return SendError(ctx, static_cast<int16_t>(id));

  // Each id the add reported as changed is parsed back to a number. A channel that still exists
  // gets a flags announcement, and these go out before ChannelCreated.
  for (const std::string& changed : ChangedIds(ctx)) {
    if (TChannel* former = ctx.Channels.FindChannel(static_cast<uint32_t>(std::stoul(changed)))) {
      AnnounceChannelFlags(ctx, *former, sender.PlayerId);
    }
  }
  // The channel is looked up again because the unique_ptr was moved into the channel list.
  TChannel& created = *ctx.Channels.FindChannel(static_cast<uint32_t>(id));
  SendToAll(ctx, *Encode(TChannelCreated{ChannelEntry(created), sender.PlayerId}));

  // The creator of an unregistered top-level channel is moved into it at once, and the switch is
  // announced from its former channel.
  if ((created.Flags & kChannelUnregistered) && created.Parent == -1) {
    const uint32_t old_id = sender.ChannelId;
    sender.ChannelId = created.Id;
    AnnounceSwitch(ctx, sender, old_id, created.Id);
  }
}

void HandleSetChannelPassword(TEventContext& ctx, const TSetChannelPassword& request) {
  TChannel* channel = ModeratedChannel(ctx, request.ChannelId);
  if (channel == nullptr) return;
  const std::string& password = request.Password;
  // A subchannel may only have its password cleared, because its parent's password guards it.
  if (channel->Parent != -1 && !password.empty()) {
    return SendError(ctx, proto::kErrSubChannelPassword);
  }
  channel->Password = password;
  // HasPassword follows the stored password: it is set when the password is non-empty and cleared
  // when it is empty.
  if (password.empty()) {
    channel->Flags &= ~kChannelHasPassword;
  } else {
    channel->Flags |= kChannelHasPassword;
  }
  // The sender gets its confirmation first. Then everybody who can see it gets the flags
  // announcement, even when the flags did not change.
  SendTo(ctx, *ctx.Current, Encode(TChannelPasswordSet{channel->Id}));
  AnnounceChannelFlags(ctx, *channel, ctx.Current->PlayerId);
}

void HandleSetChannelFlags(TEventContext& ctx, const TSetChannelFlags& request) {
  TChannel* channel = ctx.Channels.FindChannel(request.ChannelId);
  if (channel == nullptr) return SendError(ctx, proto::kErrNoSuchChannel);
  // Unlike the other setters, this one tests for a top-level channel before the moderator test.
  if (channel->Parent != -1) return SendError(ctx, proto::kErrTopLevelOnly);
  if (!IsModerator(*ctx.Current)) return SendError(ctx, proto::kErrModeratorRequired);
  const uint32_t by = ctx.Current->PlayerId;
  // If this channel already holds Default, it is cleared and announced here, then set again two
  // lines below, so two flags announcements go out.
  if (request.Flags & kChannelDefault) TakeDefaultAway(ctx, by);
  // Flags and codec are replaced whole, and one flags announcement covers both.
  channel->Flags = request.Flags;
  channel->Codec = request.Codec;
  AnnounceChannelFlags(ctx, *channel, by);
}

void HandleSetChannelText(TEventContext& ctx, const TSetChannelText& request) {
  TChannel* channel = ModeratedChannel(ctx, request.ChannelId);
  if (channel == nullptr) return;
  const uint32_t by = ctx.Current->PlayerId;
  // The name code renames the channel; every other code routed here sets the topic.
  if (request.Code == proto::kSetChannelName) {
    // A name is refused when NameTakenFor finds it in use for this channel; topics are not tested.
    if (ctx.Channels.NameTakenFor(*channel, request.Text)) {
      return SendError(ctx, proto::kErrChannelNameInUse);
    }
    StoreName(ctx, *channel, request.Text, by);
  } else {
    StoreTopic(ctx, *channel, request.Text, by);
  }
}

void HandleSetChannelDescription(TEventContext& ctx, const TSetChannelDescription& request) {
  TChannel* channel = ModeratedChannel(ctx, request.ChannelId);
  if (channel == nullptr) return;
  StoreDescription(ctx, *channel, request.Description, ctx.Current->PlayerId);
}

void HandleSetChannelValue(TEventContext& ctx, const TSetChannelValue& request) {
  TChannel* channel = ModeratedChannel(ctx, request.ChannelId);
  if (channel == nullptr) return;
  const uint32_t by = ctx.Current->PlayerId;
  // The MaxUsers code sets the user limit; every other code routed here sets the order. In both
  // cases Value is stored as uint16_t.
  if (request.Code == proto::kSetChannelMaxUsers) {
    StoreMaxUsers(ctx, *channel, request.Value, by);
  } else {
    StoreOrder(ctx, *channel, request.Value, by);
  }
}

void HandleDeleteChannel(TEventContext& ctx, const TDeleteChannel& request) {
  TChannel* channel = ctx.Channels.FindChannel(request.ChannelId);
  TClientObject& sender = *ctx.Current;
  if (channel == nullptr) return SendError(ctx, proto::kErrNoSuchChannel);
  // Checks run in this order: the channel exists, server admin for a top-level channel, channel
  // admin, no players, and not the Default holder.
  if (!IsServerAdmin(sender) && channel->Parent == -1) {
    return SendError(ctx, proto::kErrServerAdminRequired);
  }
  if (!IsChannelAdmin(sender)) return SendError(ctx, proto::kErrChannelAdminRequired);
  // Any player counted by PlayersInChannelFamily refuses the deletion.
  if (PlayersInChannelFamily(ctx, channel->Id) != 0) {
    return SendError(ctx, proto::kErrChannelNotEmpty);
  }
  if (channel->Flags & kChannelDefault) return SendError(ctx, proto::kErrDefaultChannel);
  // The channel list refuses too when a subchannel holds Default (-117): the
  // sender waits for an answer either way.
  const int32_t result = ctx.Channels.DeleteChannel(channel->Id);
  if (result != 0) return SendError(ctx, static_cast<int16_t>(result));
  // Each id DeleteChannel reported as changed gets ChannelDeleted, in order, to all players.
  AnnounceChannelsDeleted(ctx, ChangedIds(ctx), sender.PlayerId);
}

// Applies a whole channel entry. Once every check passes, each field that differs is stored and
// announced on its own. One flags announcement at the end covers flags, codec and password.
void HandleSetChannel(TEventContext& ctx, const TSetChannel& request) {
  TChannel* channel = ctx.Channels.FindChannel(request.Channel.Id);
  TClientObject& sender = *ctx.Current;
  if (channel == nullptr) return SendError(ctx, proto::kErrNoSuchChannel);
  const TChannelInfo& wanted = request.Channel;
  const std::string& password = request.Password;
  // The channel counts as the default only when the list names it and its own flag is set.
  const bool is_default = ctx.Channels.DefaultChannelId() == static_cast<int64_t>(channel->Id) &&
                          (channel->Flags & kChannelDefault);
  // The default channel cannot drop Default here; Default moves only by setting it on another
  // channel.
  if (is_default && !(wanted.Flags & kChannelDefault)) {
    return SendError(ctx, proto::kErrDefaultChannel);
  }
  // Asking for Default needs server admin even when the channel already holds it.
  if ((wanted.Flags & kChannelDefault) && !IsServerAdmin(sender)) {
    return SendError(ctx, proto::kErrServerAdminRequired);
  }
  if (!IsModerator(sender)) return SendError(ctx, proto::kErrModeratorRequired);
  // Only a changed name is tested, so resending the current name is not refused.
  if (wanted.Name != channel->Name && ctx.Channels.NameTakenFor(*channel, wanted.Name)) {
    return SendError(ctx, proto::kErrChannelNameInUse);
  }

  const uint32_t by = sender.PlayerId;
  bool changed = false;
  // Flags and codec are stored without an announcement of their own; `changed` defers it to the
  // end.
  if (wanted.Flags != channel->Flags || wanted.Codec != channel->Codec) {
    if (wanted.Flags & kChannelDefault) TakeDefaultAway(ctx, by);
    channel->Flags = wanted.Flags;
    channel->Codec = wanted.Codec;
    changed = true;
  }
  // The differing fields are stored and announced in this order: name, description, max users,
  // order, topic.
  if (wanted.Name != channel->Name) StoreName(ctx, *channel, wanted.Name, by);
  if (wanted.Description != channel->Description) {
    StoreDescription(ctx, *channel, wanted.Description, by);
  }
  if (wanted.MaxUsers != channel->MaxUsers) StoreMaxUsers(ctx, *channel, wanted.MaxUsers, by);
  if (wanted.Order != channel->Order) StoreOrder(ctx, *channel, wanted.Order, by);
  if (wanted.Topic != channel->Topic) StoreTopic(ctx, *channel, wanted.Topic, by);
  // HasPassword with an empty password means "keep the password it has".
  const bool keep_password = (wanted.Flags & kChannelHasPassword) && password.empty();
  // With HasPassword set and an empty password, the old password is kept. Without HasPassword, an
  // empty password clears a stored one, and the HasPassword bit with it.
  if (password != channel->Password.str() && !keep_password) {
    channel->Password = password;
    if (password.empty()) {
      channel->Flags &= ~kChannelHasPassword;
    } else {
      channel->Flags |= kChannelHasPassword;
    }
    changed = true;
  }
  // The closing flags announcement goes out only if flags, codec or password changed.
  if (changed) AnnounceChannelFlags(ctx, *channel, by);
}

}  // namespace halvane
