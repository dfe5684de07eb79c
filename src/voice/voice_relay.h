#pragma once
// The voice relay: each VOICEC2S frame becomes one VOICES2C datagram per
// receiving player. Voice is never decoded; a frame that cannot be relayed is
// dropped without an answer. Each REQUIRES the event's two locks.

#include "channels/channel.h"
#include "common/thread_annotations.h"
#include "protocol/packet.h"
#include "protocol/voice_frames.h"
#include "voice/event_context.h"

namespace halvane {

// Whether `speaker` may be heard in `channel`: moderation, and on a public
// server the rule that only a sibling or the parent of the speaker's channel
// can be reached from outside.
bool MaySpeak(TEventContext& ctx, const TClientObject& speaker, const TChannel& channel)
    REQUIRES(ctx.Clients.Lock, ctx.Channels);

// Reads the frame and chooses the routine by its target selector. A frame
// that cannot be read (a target list that runs past the datagram) is
// answered with its reason; nothing is relayed then.
std::optional<TRejectReason> RelayVoice(TEventContext& ctx, const TPacket& packet)
    REQUIRES(ctx.Clients.Lock, ctx.Channels);

void ProgressVoiceData_SendVoiceDataToChannel(TEventContext& ctx, const TVoiceC2S& frame)
    REQUIRES(ctx.Clients.Lock, ctx.Channels);
void ProgressVoiceData_SendVoiceDataToList(TEventContext& ctx, const TVoiceC2S& frame)
    REQUIRES(ctx.Clients.Lock, ctx.Channels);
void ProgressVoiceData_SendVoiceDataToParentChannel(TEventContext& ctx, const TVoiceC2S& frame)
    REQUIRES(ctx.Clients.Lock, ctx.Channels);

}  // namespace halvane
