#pragma once
// Commands that create, change and delete channels (codes 201 to 212). Each
// runs its checks in order; the first that fails answers an ErrorReply and
// changes nothing. The caller has checked the size; each REQUIRES the event's
// two locks.

#include "common/packet.h"
#include "common/thread_annotations.h"
#include "voice/event_context.h"

namespace halvane {

void HandleCreateChannel(TEventContext& ctx, TPacket& request)
    REQUIRES(ctx.Clients.Lock, ctx.Channels);
void HandleSetChannelPassword(TEventContext& ctx, TPacket& request)
    REQUIRES(ctx.Clients.Lock, ctx.Channels);
void HandleSetChannelFlags(TEventContext& ctx, TPacket& request)
    REQUIRES(ctx.Clients.Lock, ctx.Channels);
// 206, 207, 208, 210 and 212: one value of a channel and its announcement.
void HandleSetChannelValue(TEventContext& ctx, TPacket& request)
    REQUIRES(ctx.Clients.Lock, ctx.Channels);
void HandleDeleteChannel(TEventContext& ctx, TPacket& request)
    REQUIRES(ctx.Clients.Lock, ctx.Channels);
void HandleSetChannel(TEventContext& ctx, TPacket& request)
    REQUIRES(ctx.Clients.Lock, ctx.Channels);

}  // namespace halvane
