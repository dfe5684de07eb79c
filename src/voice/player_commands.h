#pragma once
// Commands about players, accounts, information and text (codes 301 to 430).
// Each runs its checks in order; the first that fails answers an ErrorReply
// and changes nothing. The caller has decoded the request; each REQUIRES the
// event's two locks.

#include "common/thread_annotations.h"
#include "protocol/login_messages.h"
#include "protocol/player_messages.h"
#include "voice/event_context.h"

namespace halvane {

// 301 and 302.
void HandleKick(TEventContext& ctx, const TKick& request) REQUIRES(ctx.Clients.Lock, ctx.Channels);
void HandleSwitchChannel(TEventContext& ctx, const TSwitchChannel& request)
    REQUIRES(ctx.Clients.Lock, ctx.Channels);
void HandleSetPlayerFlags(TEventContext& ctx, const TSetPlayerFlags& request)
    REQUIRES(ctx.Clients.Lock, ctx.Channels);
void HandleRequestVoice(TEventContext& ctx, const TRequestVoice& request)
    REQUIRES(ctx.Clients.Lock, ctx.Channels);
// 306 and 307.
void HandleSetPrivilege(TEventContext& ctx, const TSetPrivilege& request)
    REQUIRES(ctx.Clients.Lock, ctx.Channels);
void HandleRegisterSelf(TEventContext& ctx, const TRegisterSelf& request)
    REQUIRES(ctx.Clients.Lock, ctx.Channels);
void HandleCreateAccount(TEventContext& ctx, const TCreateAccount& request)
    REQUIRES(ctx.Clients.Lock, ctx.Channels);
void HandleGetPlayerInfo(TEventContext& ctx, const TGetPlayerInfo& request)
    REQUIRES(ctx.Clients.Lock, ctx.Channels);
void HandleGetServerInfo(TEventContext& ctx, const THeaderOnly& request)
    REQUIRES(ctx.Clients.Lock, ctx.Channels);
void HandleSendTextMessage(TEventContext& ctx, const TSendTextMessage& request)
    REQUIRES(ctx.Clients.Lock, ctx.Channels);

}  // namespace halvane
