#include "voice/voice_relay.h"

#include <new>
#include <span>
#include <vector>

#include "channels/channels.h"
#include "logging/log.h"
#include "protocol/codes.h"
#include "transport/packet_buffers.h"
#include "voice/player_registry.h"

namespace halvane {

namespace {

// The copies of one frame: the VOICES2C header that every copy repeats
// (selector, connection id and player id are each receiver's), the voice
// data that all copies share, and the receivers gathered in the pass over
// the table. They are queued together, so relaying allocates nothing per
// copy and wakes the sender once per frame.
class TFrameCopies {
 public:
  TFrameCopies(const TVoiceC2S& frame, uint32_t speaker_id) : data_(frame.Data) {
    TVoiceS2C relayed;
    relayed.Selector = frame.Selector;
    relayed.AttributeByte = frame.AttributeByte;
    relayed.AttributeWord = frame.AttributeWord;
    relayed.Sequence = frame.Sequence;
    relayed.SpeakerId = speaker_id;
    relayed.SpeakerSequence = frame.Sequence;
    header_ = Encode(relayed);  // no data: the header alone
    // Kept by the listener thread from frame to frame: no allocation once
    // it has grown to the largest channel.
    Receivers().clear();
  }

  void Add(const TClientObject& receiver, uint8_t selector) {
    Receivers().push_back({receiver.PlayerId, receiver.ConnectionId, selector});
  }

  void Send(TEventContext& ctx) {
    if (Receivers().empty()) return;
    std::vector<uint32_t>& full = FullQueues();
    full.clear();
    ctx.Server.Counters.CountCopiesRelayed(ctx.Buffer.SendVoiceCopies(
        header_->Bytes(), data_, Receivers(), &full, ctx.WakeSenderForVoice));
    for (uint32_t player_id : full) {
      LogFmt(lmtWarning, lmdAll, "UDP VOICE", "unable to queue packet for player %1: %2",
             {player_id, "Can't allocate needed memory"});
    }
  }

 private:
  static std::vector<TCustomPacketBuffer::TVoiceReceiver>& Receivers() {
    thread_local std::vector<TCustomPacketBuffer::TVoiceReceiver> receivers;
    return receivers;
  }
  static std::vector<uint32_t>& FullQueues() {
    thread_local std::vector<uint32_t> full;
    return full;
  }

  PacketPtr header_;
  std::span<const uint8_t> data_;
};

void LogRelay(const char* text) {
  Log(lmtWarning, lmdAll, "UDP VOICE", text);
}

void CountFrame(TEventContext& ctx, const TChannel* speakers_channel) {
  ctx.Server.Counters.CountVoiceFrame(speakers_channel ? speakers_channel->Codec : kCodecSlots);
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
  // Counted by the codec of the speaker's channel; the frames to a channel
  // look that channel up themselves, so only the others need a lookup here.
  if (frame->Selector != kVoiceToChannel && frame->Selector != kVoiceToParentChannel) {
    CountFrame(ctx, ctx.Channels.FindChannel(ctx.Current->ChannelId));
  }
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
  CountFrame(ctx, channel);
  if (channel == nullptr) return;
  if (!speaker.Joined || !MaySpeak(ctx, speaker, *channel)) return;
  TFrameCopies copies(frame, speaker.PlayerId);
  for (auto& p : ctx.Players) {
    if (p->ChannelId == speaker.ChannelId && p.get() != &speaker) copies.Add(*p, frame.Selector);
  }
  copies.Send(ctx);
} catch (const std::bad_alloc&) {
  LogRelay("THVUDPListener.ProgressVoiceData_SendVoiceDataToChannel, unable to allocate memory");
}

void ProgressVoiceData_SendVoiceDataToParentChannel(TEventContext& ctx,
                                                    const TVoiceC2S& frame) try {
  const TClientObject& speaker = *ctx.Current;
  const TChannel* channel = ctx.Channels.FindChannel(speaker.ChannelId);
  CountFrame(ctx, channel);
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
  TFrameCopies copies(frame, speaker.PlayerId);
  for (auto& p : ctx.Players) {
    if (p->ChannelId == speaker.ChannelId && p.get() != &speaker) copies.Add(*p, frame.Selector);
  }
  copies.Send(ctx);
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
  TFrameCopies copies(frame, speaker.PlayerId);
  for (auto& p : ctx.Players) {
    if (p.get() == &speaker || !p->Joined || (p->PlayerFlags & kNoWhisper)) continue;
    for (size_t i = 0; i < targets.size(); ++i) {
      const TVoiceTarget& target = targets[i];
      if ((target.Kind == kTargetPlayer && target.Id == p->PlayerId) ||
          (target.Kind == kTargetChannel && reachable[i] && target.Id == p->ChannelId)) {
        copies.Add(*p, target.Kind);
      }
    }
  }
  copies.Send(ctx);
} catch (const std::bad_alloc&) {
  // Nothing to log for this routine: the frame is simply gone.
}

}  // namespace halvane
