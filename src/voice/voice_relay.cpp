#include "voice/voice_relay.h"

#include <new>

#include "channels/channels.h"
#include "logging/log.h"
#include "protocol/codes.h"
#include "voice/player_registry.h"
#include "voice/send_to.h"

namespace halvane {

namespace {

// The frame as `receiver` gets it, byte 2 being `selector`.
void SendFrame(TEventContext& ctx, const TVoiceC2S& frame, const TClientObject& receiver,
               uint8_t selector) REQUIRES(ctx.Clients.Lock, ctx.Channels) {
  TVoiceS2C relayed;
  relayed.Selector = selector;
  relayed.AttributeByte = frame.AttributeByte;
  relayed.AttributeWord = frame.AttributeWord;
  relayed.Sequence = frame.Sequence;
  relayed.SpeakerId = ctx.Current->PlayerId;
  relayed.SpeakerSequence = frame.Sequence;
  relayed.Data = frame.Data;
  SendTo(ctx, receiver, Encode(relayed));
}

void LogRelay(const char* text) {
  Log(lmtWarning, lmdAll, "UDP VOICE", text);
}

}  // namespace

bool MaySpeak(TEventContext& ctx, const TClientObject& speaker, const TChannel& channel) {
  if ((ctx.Settings.ServerType & proto::kServerTypePublic) && speaker.ChannelId != channel.Id) {
    const TChannel* own = ctx.Channels.FindChannel(speaker.ChannelId);
    if (own == nullptr) return false;
    if (own->Parent != channel.Parent && own->Parent != static_cast<int32_t>(channel.Id)) {
      return false;
    }
  }
  if (!(channel.Flags & kChannelModerated)) return true;
  return (speaker.ChannelPrivileges & (kChannelAdmin | kOperator | kVoice)) ||
         (speaker.PlayerPrivileges & kServerAdmin);
}

std::optional<TRejectReason> RelayVoice(TEventContext& ctx, const TPacket& packet) {
  if (ctx.Current == nullptr) return TRejectReason::rrNoPlayer;
  TDecoded<TVoiceC2S> frame = Decode<TVoiceC2S>(packet);
  if (!frame) return frame.Reason();
  switch (frame->Selector) {
    case kVoiceToChannel:
      ProgressVoiceData_SendVoiceDataToChannel(ctx, *frame);
      break;
    case kVoiceToList:
      ProgressVoiceData_SendVoiceDataToList(ctx, *frame);
      break;
    case kVoiceToParentChannel:
      ProgressVoiceData_SendVoiceDataToParentChannel(ctx, *frame);
      break;
    default:
      break;
  }
  return std::nullopt;
}

void ProgressVoiceData_SendVoiceDataToChannel(TEventContext& ctx, const TVoiceC2S& frame) try {
  const TClientObject& speaker = *ctx.Current;
  const TChannel* channel = ctx.Channels.FindChannel(speaker.ChannelId);
  if (channel == nullptr) return;
  if (!speaker.Joined || !MaySpeak(ctx, speaker, *channel)) return;
  for (auto& p : ctx.Players) {
    if (p->ChannelId == speaker.ChannelId && p.get() != &speaker) {
      SendFrame(ctx, frame, *p, frame.Selector);
    }
  }
} catch (const std::bad_alloc&) {
  LogRelay("THVUDPListener.ProgressVoiceData_SendVoiceDataToChannel, unable to allocate memory");
}

void ProgressVoiceData_SendVoiceDataToParentChannel(TEventContext& ctx,
                                                    const TVoiceC2S& frame) try {
  const TClientObject& speaker = *ctx.Current;
  const TChannel* channel = ctx.Channels.FindChannel(speaker.ChannelId);
  const TChannel* parent = (channel != nullptr && channel->Parent >= 0)
                               ? ctx.Channels.FindChannel(static_cast<uint32_t>(channel->Parent))
                               : nullptr;
  if (parent == nullptr) {
    return LogRelay(
        "THVUDPListener.ProgressVoiceData_SendVoiceDataToParentChannel, unable to get "
        "parentchannel");
  }
  // The parent's moderation is the one that counts.
  if (!speaker.Joined || !MaySpeak(ctx, speaker, *parent)) return;
  for (auto& p : ctx.Players) {
    if (p->ChannelId == speaker.ChannelId && p.get() != &speaker) {
      SendFrame(ctx, frame, *p, frame.Selector);
    }
  }
} catch (const std::bad_alloc&) {
  LogRelay(
      "THVUDPListener.ProgressVoiceData_SendVoiceDataToParentChannel, unable to allocate memory");
}

void ProgressVoiceData_SendVoiceDataToList(TEventContext& ctx, const TVoiceC2S& frame) try {
  const TClientObject& speaker = *ctx.Current;
  const std::vector<TVoiceTarget>& targets = frame.Targets;
  if (targets.empty()) return;

  // Which channel entries the speaker may reach, decided once per entry.
  std::vector<bool> reachable(targets.size(), false);
  for (size_t i = 0; i < targets.size(); ++i) {
    if (targets[i].Kind != kTargetChannel) continue;
    const TChannel* channel = ctx.Channels.FindChannel(targets[i].Id);
    reachable[i] = channel != nullptr && MaySpeak(ctx, speaker, *channel);
  }
  // One pass over the table; each player hears the frame once per entry
  // that reaches it, in list order.
  for (auto& p : ctx.Players) {
    if (p.get() == &speaker || !p->Joined || (p->PlayerFlags & kNoWhisper)) continue;
    for (size_t i = 0; i < targets.size(); ++i) {
      const TVoiceTarget& target = targets[i];
      if ((target.Kind == kTargetPlayer && target.Id == p->PlayerId) ||
          (target.Kind == kTargetChannel && reachable[i] && target.Id == p->ChannelId)) {
        SendFrame(ctx, frame, *p, target.Kind);
      }
    }
  }
} catch (const std::bad_alloc&) {
  // Nothing to log for this routine: the frame is simply gone.
}

}  // namespace halvane
