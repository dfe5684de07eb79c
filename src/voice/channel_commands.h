#pragma once
// Commands that create, change and delete channels (codes 201 to 212). Each
// runs its checks in order; the first that fails answers an ErrorReply and
// changes nothing. The caller holds both locks and has decoded the request.

#include "protocol/channel_messages.h"
#include "voice/event_context.h"

namespace halvane {

void HandleCreateChannel(TEventContext& ctx, const TCreateChannel& request);
void HandleSetChannelPassword(TEventContext& ctx, const TSetChannelPassword& request);
void HandleSetChannelFlags(TEventContext& ctx, const TSetChannelFlags& request);
// 206 and 207.
void HandleSetChannelText(TEventContext& ctx, const TSetChannelText& request);
void HandleSetChannelDescription(TEventContext& ctx, const TSetChannelDescription& request);
// 210 and 212.
void HandleSetChannelValue(TEventContext& ctx, const TSetChannelValue& request);
void HandleDeleteChannel(TEventContext& ctx, const TDeleteChannel& request);
void HandleSetChannel(TEventContext& ctx, const TSetChannel& request);

}  // namespace halvane
