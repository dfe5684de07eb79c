#pragma once
// Commands that create, change and delete channels (codes 201 to 212). Each
// runs its checks in order; the first that fails answers an ErrorReply and
// changes nothing. The caller has decoded the request; each REQUIRES the
// event's two locks.

#include "common/thread_annotations.h"
#include "protocol/channel_messages.h"
#include "voice/event_context.h"

namespace halvane {

void HandleCreateChannel(TEventContext& ctx, const TCreateChannel& request)
    REQUIRES(ctx.Clients.Lock, ctx.Channels);
void HandleSetChannelPassword(TEventContext& ctx, const TSetChannelPassword& request)
    REQUIRES(ctx.Clients.Lock, ctx.Channels);
void HandleSetChannelFlags(TEventContext& ctx, const TSetChannelFlags& request)
    REQUIRES(ctx.Clients.Lock, ctx.Channels);
// 206 and 207.
void HandleSetChannelText(TEventContext& ctx, const TSetChannelText& request)
    REQUIRES(ctx.Clients.Lock, ctx.Channels);
void HandleSetChannelDescription(TEventContext& ctx, const TSetChannelDescription& request)
    REQUIRES(ctx.Clients.Lock, ctx.Channels);
// 210 and 212.
void HandleSetChannelValue(TEventContext& ctx, const TSetChannelValue& request)
    REQUIRES(ctx.Clients.Lock, ctx.Channels);
void HandleDeleteChannel(TEventContext& ctx, const TDeleteChannel& request)
    REQUIRES(ctx.Clients.Lock, ctx.Channels);
void HandleSetChannel(TEventContext& ctx, const TSetChannel& request)
    REQUIRES(ctx.Clients.Lock, ctx.Channels);

}  // namespace halvane
