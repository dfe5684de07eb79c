/*
 * Converts the two voice datagrams between their frame structs and packets. Encode sizes a new
 * packet from the header, an optional target list and the data, fills the header through the
 * kind's view and copies the data behind. Decode checks the kind, copies the header fields out and
 * points Data into the packet. Only VOICEC2S frames carry a target list, written whenever Targets
 * is not empty and read only for selector kVoiceToList.
 */
#include "protocol/voice_frames.h"

#include <cstring>
#include <stdexcept>

namespace halvane {

namespace {

// Each list entry is a u8 kind plus a u32 id.
constexpr size_t kTargetEntrySize = 5;

// The frame's bytes behind `offset`, copied into `packet` at `offset`.
void PutData(TPacket& packet, size_t offset, std::span<const uint8_t> data) {
  // Skipping empty data keeps memcpy away from an empty span's pointer, which may be null.
  if (!data.empty()) std::memcpy(packet.Data() + offset, data.data(), data.size());
}

}  // namespace

PacketPtr Encode(const TVoiceC2S& frame) {
  // The list's count is one byte, so 256 or more targets could not be announced.
  if (frame.Targets.size() > kMaxVoiceTargets) {
    throw std::invalid_argument("at most 255 voice targets fit a target list");
  }
  // No list for no targets; otherwise a count byte and five bytes per entry, so three targets give
  // 1 + 15 = 16 bytes.
  const size_t list_size = frame.Targets.empty() ? 0 : 1 + kTargetEntrySize * frame.Targets.size();
  PacketPtr packet =
      NewPacket(PacketKind::VoiceC2S, kVoiceC2SHeaderSize + list_size + frame.Data.size());
  TVoiceC2SView header(*packet);
  header.SetSelector(frame.Selector);
  header.SetAttributeByte(frame.AttributeByte);
  header.SetPlayerId(frame.PlayerId);
  header.SetVoiceSequence(frame.Sequence);
  header.SetAttributeWord(frame.AttributeWord);
  if (list_size > 0) {
    // The writer's offsets start at the list, so entry i sits at 1 + 5i (kind) and 2 + 5i (id);
    // the second target's id is at 7.
    TLayoutWriter list(packet->Data() + kVoiceC2SHeaderSize);
    list.U8(0, static_cast<uint8_t>(frame.Targets.size()));
    for (size_t i = 0; i < frame.Targets.size(); ++i) {
      list.U8(1 + kTargetEntrySize * i, frame.Targets[i].Kind);
      list.U32(2 + kTargetEntrySize * i, frame.Targets[i].Id);
    }
  }
  // The data goes behind the list, or right behind the header when there is none.
  PutData(*packet, kVoiceC2SHeaderSize + list_size, frame.Data);
  return packet;
}

PacketPtr Encode(const TVoiceS2C& frame) {
  PacketPtr packet = NewPacket(PacketKind::VoiceS2C, kVoiceS2CHeaderSize + frame.Data.size());
  TVoiceS2CView header(*packet);
  header.SetSelector(frame.Selector);
  header.SetAttributeByte(frame.AttributeByte);
  header.SetPlayerId(frame.PlayerId);
  header.SetVoiceSequence(frame.Sequence);
  header.SetAttributeWord(frame.AttributeWord);
  header.SetSpeakerId(frame.SpeakerId);
  header.SetSpeakerSequence(frame.SpeakerSequence);
  PutData(*packet, kVoiceS2CHeaderSize, frame.Data);
  return packet;
}

template <>
TDecoded<TVoiceC2S> Decode<TVoiceC2S>(const TPacket& packet) {
  // Passing the kind check means the packet holds at least the 16 header bytes, so the subspan
  // behind them is valid, possibly empty.
  if (!IsVoiceC2S(packet)) return TRejectReason::rrWrongMessage;
  // The views only read; they take a packet they may write to.
  TVoiceC2SView header(const_cast<TPacket&>(packet));
  TVoiceC2S frame;
  frame.Selector = header.Selector();
  frame.AttributeByte = header.AttributeByte();
  frame.PlayerId = header.PlayerId();
  frame.Sequence = header.VoiceSequence();
  frame.AttributeWord = header.AttributeWord();
  std::span<const uint8_t> rest = packet.Bytes().subspan(kVoiceC2SHeaderSize);
  // Other selectors carry no list: everything behind the header is voice data.
  if (frame.Selector == kVoiceToList) {
    if (rest.empty()) return TRejectReason::rrVoiceListOverrun;
    const size_t count = rest[0];
    const size_t list_size = 1 + kTargetEntrySize * count;
    // A count of 3 needs 16 list bytes; with only 12 bytes behind the header the frame is rejected
    // instead of read short.
    if (list_size > rest.size()) return TRejectReason::rrVoiceListOverrun;
    // The reader is bounded to the list, so no entry reaches into the voice data.
    TLayoutReader list(rest.data(), list_size);
    frame.Targets.resize(count);
    for (size_t i = 0; i < count; ++i) {
      list.U8(1 + kTargetEntrySize * i, frame.Targets[i].Kind);
      list.U32(2 + kTargetEntrySize * i, frame.Targets[i].Id);
    }
    rest = rest.subspan(list_size);
  }
  frame.Data = rest;
  return frame;
}

template <>
TDecoded<TVoiceS2C> Decode<TVoiceS2C>(const TPacket& packet) {
  // The kind check guarantees the 22 header bytes, so Data is the rest, possibly empty; no list is
  // parsed for this kind.
  if (!IsVoiceS2C(packet)) return TRejectReason::rrWrongMessage;
  TVoiceS2CView header(const_cast<TPacket&>(packet));
  TVoiceS2C frame;
  frame.Selector = header.Selector();
  frame.AttributeByte = header.AttributeByte();
  frame.PlayerId = header.PlayerId();
  frame.Sequence = header.VoiceSequence();
  frame.AttributeWord = header.AttributeWord();
  frame.SpeakerId = header.SpeakerId();
  frame.SpeakerSequence = header.SpeakerSequence();
  frame.Data = packet.Bytes().subspan(kVoiceS2CHeaderSize);
  return frame;
}

}  // namespace halvane
