#pragma once
// Commands about players, accounts, information and text (codes 301 to 430).
// Each runs its checks in order; the first that fails answers an ErrorReply
// and changes nothing. The caller holds both locks and has checked the size.

#include "protocol/packet.h"
#include "voice/event_context.h"

namespace halvane {

void HandleKickFromServer(TEventContext& ctx, TPacket& request);
void HandleKickFromChannel(TEventContext& ctx, TPacket& request);
void HandleSwitchChannel(TEventContext& ctx, TPacket& request);
void HandleSetPlayerFlags(TEventContext& ctx, TPacket& request);
void HandleRequestVoice(TEventContext& ctx, TPacket& request);
void HandleSetChannelPrivilege(TEventContext& ctx, TPacket& request);
void HandleSetPlayerPrivilege(TEventContext& ctx, TPacket& request);
void HandleRegisterSelf(TEventContext& ctx, TPacket& request);
void HandleCreateAccount(TEventContext& ctx, TPacket& request);
void HandleGetPlayerInfo(TEventContext& ctx, TPacket& request);
void HandleGetServerInfo(TEventContext& ctx, TPacket& request);
void HandleSendTextMessage(TEventContext& ctx, TPacket& request);

}  // namespace halvane
