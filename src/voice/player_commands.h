#pragma once
// Commands about players, accounts, information and text (codes 301 to 430).
// Each runs its checks in order; the first that fails answers an ErrorReply
// and changes nothing. The caller holds both locks and has decoded the
// request.

#include "protocol/login_messages.h"
#include "protocol/player_messages.h"
#include "voice/event_context.h"

namespace halvane {

// 301 and 302.
void HandleKick(TEventContext& ctx, const TKick& request);
void HandleSwitchChannel(TEventContext& ctx, const TSwitchChannel& request);
void HandleSetPlayerFlags(TEventContext& ctx, const TSetPlayerFlags& request);
void HandleRequestVoice(TEventContext& ctx, const TRequestVoice& request);
// 306 and 307.
void HandleSetPrivilege(TEventContext& ctx, const TSetPrivilege& request);
void HandleRegisterSelf(TEventContext& ctx, const TRegisterSelf& request);
void HandleCreateAccount(TEventContext& ctx, const TCreateAccount& request);
void HandleGetPlayerInfo(TEventContext& ctx, const TGetPlayerInfo& request);
void HandleGetServerInfo(TEventContext& ctx, const THeaderOnly& request);
void HandleSendTextMessage(TEventContext& ctx, const TSendTextMessage& request);

}  // namespace halvane
