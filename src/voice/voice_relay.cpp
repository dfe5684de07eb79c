#include "voice/voice_relay.h"

#include <array>
#include <cstring>
#include <new>

#include "channels/channels.h"
#include "common/little_endian.h"
#include "common/packets.h"
#include "common/voice_protocol.h"
#include "logging/log.h"
#include "voice/notify.h"
#include "voice/player_registry.h"

namespace halvane {

namespace {

// The parts of a VOICEC2S that every relayed copy repeats.
struct TFrame {
  uint8_t selector;
  uint8_t attribute_byte;
  uint16_t sequence;
  uint16_t attribute_word;
  uint32_t speaker_id;
  const uint8_t* voice;
  size_t voice_size;
};

TFrame ReadFrame(TPacket& packet, const TClientObject& speaker, size_t voice_offset) {
  TVoiceC2SView view(packet);
  return TFrame{view.Selector(),
                view.AttributeByte(),
                view.VoiceSequence(),
                view.AttributeWord(),
                speaker.PlayerId,
                packet.Data() + voice_offset,
                packet.Size() - voice_offset};
}

void SendFrame(TEventContext& ctx, const TFrame& frame, const TClientObject& receiver,
               uint8_t byte2) REQUIRES(ctx.Clients.Lock, ctx.Channels) {
  auto packet = std::make_unique<TPacket>(kVoiceS2CHeaderSize + frame.voice_size);
  uint8_t* p = packet->Data();
  PutU16(p, 0, kMagicVoiceS2C);
  p[2] = byte2;
  p[3] = frame.attribute_byte;
  PutU16(p, 12, frame.sequence);
  PutU16(p, 14, frame.attribute_word);
  PutU32(p, 16, frame.speaker_id);
  PutU16(p, 20, frame.sequence);
  if (frame.voice_size > 0) std::memcpy(p + kVoiceS2CHeaderSize, frame.voice, frame.voice_size);
  SendTo(ctx, receiver, std::move(packet));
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

void RelayVoice(TEventContext& ctx, TPacket& frame) {
  if (ctx.Current == nullptr || !IsVoiceC2S(frame)) return;
  switch (frame.Data()[2]) {
    case 0:
      return ProgressVoiceData_SendVoiceDataToChannel(ctx, frame);
    case 1:
      return ProgressVoiceData_SendVoiceDataToList(ctx, frame);
    case 2:
      return ProgressVoiceData_SendVoiceDataToParentChannel(ctx, frame);
    default:
      return;
  }
}

void ProgressVoiceData_SendVoiceDataToChannel(TEventContext& ctx, TPacket& packet) try {
  const TClientObject& speaker = *ctx.Current;
  const TFrame frame = ReadFrame(packet, speaker, kVoiceC2SHeaderSize);
  const TChannel* channel = ctx.Channels.FindChannel(speaker.ChannelId);
  if (channel == nullptr) return;
  if (!speaker.Joined || !MaySpeak(ctx, speaker, *channel)) return;
  for (auto& p : ctx.Players) {
    if (p->ChannelId == speaker.ChannelId && p.get() != &speaker) {
      SendFrame(ctx, frame, *p, frame.selector);
    }
  }
} catch (const std::bad_alloc&) {
  LogRelay("THVUDPListener.ProgressVoiceData_SendVoiceDataToChannel, unable to allocate memory");
}

void ProgressVoiceData_SendVoiceDataToParentChannel(TEventContext& ctx, TPacket& packet) try {
  const TClientObject& speaker = *ctx.Current;
  const TFrame frame = ReadFrame(packet, speaker, kVoiceC2SHeaderSize);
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
      SendFrame(ctx, frame, *p, frame.selector);
    }
  }
} catch (const std::bad_alloc&) {
  LogRelay(
      "THVUDPListener.ProgressVoiceData_SendVoiceDataToParentChannel, unable to allocate memory");
}

void ProgressVoiceData_SendVoiceDataToList(TEventContext& ctx, TPacket& packet) {
  const TClientObject& speaker = *ctx.Current;
  constexpr size_t kCountOffset = kVoiceC2SHeaderSize;
  constexpr size_t kEntrySize = 5;
  if (packet.Size() <= kCountOffset) return;  // no count byte: nothing to relay
  const size_t count = packet.Data()[kCountOffset];
  if (count == 0) return;
  const size_t voice_offset = kCountOffset + 1 + count * kEntrySize;
  if (voice_offset > packet.Size()) return;  // the list runs past the datagram
  try {
    const TFrame frame = ReadFrame(packet, speaker, voice_offset);
    const uint8_t* entries = packet.Data() + kCountOffset + 1;

    // Which channel entries the speaker may reach, decided once per entry.
    std::array<bool, 256> reachable{};
    for (size_t i = 0; i < count; ++i) {
      if (entries[i * kEntrySize] != 0) continue;
      const TChannel* channel = ctx.Channels.FindChannel(GetU32(entries, i * kEntrySize + 1));
      reachable[i] = channel != nullptr && MaySpeak(ctx, speaker, *channel);
    }
    // One pass over the table; each player hears the frame once per entry
    // that reaches it, in list order.
    for (auto& p : ctx.Players) {
      if (p.get() == &speaker || !p->Joined || (p->PlayerFlags & kNoWhisper)) continue;
      for (size_t i = 0; i < count; ++i) {
        const uint8_t kind = entries[i * kEntrySize];
        const uint32_t id = GetU32(entries, i * kEntrySize + 1);
        if ((kind == 1 && id == p->PlayerId) || (kind == 0 && reachable[i] && id == p->ChannelId)) {
          SendFrame(ctx, frame, *p, kind);
        }
      }
    }
  } catch (const std::bad_alloc&) {
    // Nothing to log for this routine: the frame is simply gone.
  }
}

}  // namespace halvane
