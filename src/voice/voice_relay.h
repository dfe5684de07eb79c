#pragma once
// The voice relay: each VOICEC2S frame becomes one VOICES2C datagram per
// receiving player. Voice is never decoded; a frame that cannot be relayed is
// dropped without an answer. Each REQUIRES the event's two locks.

#include "channels/channel.h"
#include "common/packet.h"
#include "common/thread_annotations.h"
#include "voice/event_context.h"

namespace halvane {

// Whether `speaker` may be heard in `channel`: moderation, and on a public
// server the rule that only a sibling or the parent of the speaker's channel
// can be reached from outside.
bool MaySpeak(TEventContext& ctx, const TClientObject& speaker, const TChannel& channel)
    REQUIRES(ctx.Clients.Lock, ctx.Channels);

// Chooses the routine by the target selector at byte 2.
void RelayVoice(TEventContext& ctx, TPacket& frame) REQUIRES(ctx.Clients.Lock, ctx.Channels);

void ProgressVoiceData_SendVoiceDataToChannel(TEventContext& ctx, TPacket& frame)
    REQUIRES(ctx.Clients.Lock, ctx.Channels);
void ProgressVoiceData_SendVoiceDataToList(TEventContext& ctx, TPacket& frame)
    REQUIRES(ctx.Clients.Lock, ctx.Channels);
void ProgressVoiceData_SendVoiceDataToParentChannel(TEventContext& ctx, TPacket& frame)
    REQUIRES(ctx.Clients.Lock, ctx.Channels);

}  // namespace halvane
