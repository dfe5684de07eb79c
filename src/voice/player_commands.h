#pragma once
// Commands about players, accounts, information and text (codes 301 to 430).
// Each runs its checks in order; the first that fails answers an ErrorReply
// and changes nothing. The caller has checked the size; each REQUIRES the
// event's two locks.

#include "common/packet.h"
#include "common/thread_annotations.h"
#include "voice/event_context.h"

namespace halvane {

void HandleKickFromServer(TEventContext& ctx, TPacket& request)
    REQUIRES(ctx.Clients.Lock, ctx.Channels);
void HandleKickFromChannel(TEventContext& ctx, TPacket& request)
    REQUIRES(ctx.Clients.Lock, ctx.Channels);
void HandleSwitchChannel(TEventContext& ctx, TPacket& request)
    REQUIRES(ctx.Clients.Lock, ctx.Channels);
void HandleSetPlayerFlags(TEventContext& ctx, TPacket& request)
    REQUIRES(ctx.Clients.Lock, ctx.Channels);
void HandleRequestVoice(TEventContext& ctx, TPacket& request)
    REQUIRES(ctx.Clients.Lock, ctx.Channels);
void HandleSetChannelPrivilege(TEventContext& ctx, TPacket& request)
    REQUIRES(ctx.Clients.Lock, ctx.Channels);
void HandleSetPlayerPrivilege(TEventContext& ctx, TPacket& request)
    REQUIRES(ctx.Clients.Lock, ctx.Channels);
void HandleRegisterSelf(TEventContext& ctx, TPacket& request)
    REQUIRES(ctx.Clients.Lock, ctx.Channels);
void HandleCreateAccount(TEventContext& ctx, TPacket& request)
    REQUIRES(ctx.Clients.Lock, ctx.Channels);
void HandleGetPlayerInfo(TEventContext& ctx, TPacket& request)
    REQUIRES(ctx.Clients.Lock, ctx.Channels);
void HandleGetServerInfo(TEventContext& ctx, TPacket& request)
    REQUIRES(ctx.Clients.Lock, ctx.Channels);
void HandleSendTextMessage(TEventContext& ctx, TPacket& request)
    REQUIRES(ctx.Clients.Lock, ctx.Channels);

}  // namespace halvane
