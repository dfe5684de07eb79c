#pragma once
// Commands that create, change and delete channels (codes 201 to 212). Each
// runs its checks in order; the first that fails answers an ErrorReply and
// changes nothing. The caller holds both locks and has checked the size.

#include "protocol/packet.h"
#include "voice/event_context.h"

namespace halvane {

void HandleCreateChannel(TEventContext& ctx, TPacket& request);
void HandleSetChannelPassword(TEventContext& ctx, TPacket& request);
void HandleSetChannelFlags(TEventContext& ctx, TPacket& request);
// 206, 207, 208, 210 and 212: one value of a channel and its announcement.
void HandleSetChannelValue(TEventContext& ctx, TPacket& request);
void HandleDeleteChannel(TEventContext& ctx, TPacket& request);
void HandleSetChannel(TEventContext& ctx, TPacket& request);

}  // namespace halvane
