#include "voice/voice_relay.h"

#include <array>
#include <cstring>
#include <new>
#include <span>
#include <vector>

#include "channels/channels.h"
#include "common/little_endian.h"
#include "common/packets.h"
#include "common/voice_protocol.h"
#include "logging/log.h"
#include "transport/packet_buffers.h"
#include "voice/player_registry.h"

namespace halvane {

namespace {

// One frame on its way out: the VOICES2C header that every copy repeats
// (bytes 2, 4 and 8 are the receiver's), the voice data shared by all
// copies, and the receivers gathered during the pass over the table. The
// copies are queued together, so relaying allocates nothing per copy and
// wakes the sender once per frame.
class TFrameCopies {
 public:
  TFrameCopies(TPacket& packet, const TClientObject& speaker, size_t voice_offset)
      : voice_(packet.Data() + voice_offset, packet.Size() - voice_offset) {
    TVoiceC2SView view(packet);
    header_.fill(0);
    uint8_t* p = header_.data();
    PutU16(p, 0, kMagicVoiceS2C);
    p[3] = view.AttributeByte();
    PutU16(p, 12, view.VoiceSequence());
    PutU16(p, 14, view.AttributeWord());
    PutU32(p, 16, speaker.PlayerId);
    PutU16(p, 20, view.VoiceSequence());
    // Kept by the listener thread from frame to frame: no allocation once
    // it has grown to the largest channel.
    Receivers().clear();
  }

  void Add(const TClientObject& receiver, uint8_t byte2) {
    Receivers().push_back({receiver.PlayerId, receiver.ConnectionId, byte2});
  }

  void Send(TEventContext& ctx) {
    std::vector<uint32_t>& full = FullQueues();
    full.clear();
    ctx.Buffer.SendVoiceCopies(header_, voice_, Receivers(), &full);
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

  std::array<uint8_t, kVoiceS2CHeaderSize> header_;
  std::span<const uint8_t> voice_;
};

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
  TFrameCopies copies(packet, speaker, kVoiceC2SHeaderSize);
  const uint8_t selector = packet.Data()[2];
  const TChannel* channel = ctx.Channels.FindChannel(speaker.ChannelId);
  if (channel == nullptr) return;
  if (!speaker.Joined || !MaySpeak(ctx, speaker, *channel)) return;
  for (auto& p : ctx.Players) {
    if (p->ChannelId == speaker.ChannelId && p.get() != &speaker) copies.Add(*p, selector);
  }
  copies.Send(ctx);
} catch (const std::bad_alloc&) {
  LogRelay("THVUDPListener.ProgressVoiceData_SendVoiceDataToChannel, unable to allocate memory");
}

void ProgressVoiceData_SendVoiceDataToParentChannel(TEventContext& ctx, TPacket& packet) try {
  const TClientObject& speaker = *ctx.Current;
  TFrameCopies copies(packet, speaker, kVoiceC2SHeaderSize);
  const uint8_t selector = packet.Data()[2];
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
    if (p->ChannelId == speaker.ChannelId && p.get() != &speaker) copies.Add(*p, selector);
  }
  copies.Send(ctx);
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
    TFrameCopies copies(packet, speaker, voice_offset);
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
          copies.Add(*p, kind);
        }
      }
    }
    copies.Send(ctx);
  } catch (const std::bad_alloc&) {
    // Nothing to log for this routine: the frame is simply gone.
  }
}

}  // namespace halvane
