/*
 * Reads and writes single player and channel entries at an offset of a caller's buffer by running
 * each entry type's Layout through the layout reader or writer.
 */
#include "protocol/wire_entries.h"

#include "protocol/wire_layout.h"

namespace halvane {

namespace {

template <class E>
E ReadEntry(const uint8_t* base, size_t offset) {
  E entry;
  // The reader is told the buffer ends right behind the entry, so every field is read; the caller
  // must supply offset + kSize bytes.
  TLayoutReader(base, offset + E::kSize).Entry(offset, entry);
  return entry;
}

template <class E>
void WriteEntry(uint8_t* base, size_t offset, const E& entry) {
  // The writer checks no bound; the buffer must hold the entry's kSize bytes at offset.
  TLayoutWriter(base).Entry(offset, entry);
}

}  // namespace

TChannelInfo ReadChannelEntry(const uint8_t* base, size_t offset) {
  return ReadEntry<TChannelInfo>(base, offset);
}

void WriteChannelEntry(uint8_t* base, size_t offset, const TChannelInfo& channel) {
  WriteEntry(base, offset, channel);
}

TPlayerInfo ReadPlayerEntry(const uint8_t* base, size_t offset) {
  return ReadEntry<TPlayerInfo>(base, offset);
}

void WritePlayerEntry(uint8_t* base, size_t offset, const TPlayerInfo& player) {
  WriteEntry(base, offset, player);
}

}  // namespace halvane
