#pragma once
// The two directions of a wire layout. A message or entry writes its layout
// once, as a list of fields at their offsets:
//
//   template <class Self, class F>
//   static void Layout(Self& m, F& f) {
//     f.U32(24, m.ChannelId);
//     f.Str(28, 29, m.Password);
//   }
//
// and that one list both writes the message (F = TLayoutWriter, Self const)
// and reads it (F = TLayoutReader). Offsets are from the first byte of the
// datagram, as the layouts are written down, or of the entry for an entry.
//
// The writer trusts its buffer to hold every field (it is sized from the
// message's size). The reader reads only the fields that lie wholly inside
// the bytes it is given and leaves the others as they are, so that no
// length or offset from the wire reads past the datagram.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/little_endian.h"
#include "protocol/wire_string.h"

namespace halvane {

class TLayoutWriter {
 public:
  explicit TLayoutWriter(uint8_t* base) : base_(base) {}

  void U8(size_t at, uint8_t v) { base_[at] = v; }
  // A byte that is 1 for true.
  void Flag(size_t at, bool v) { base_[at] = v ? 1 : 0; }
  void U16(size_t at, uint16_t v) { PutU16(base_, at, v); }
  void I16(size_t at, int16_t v) { PutI16(base_, at, v); }
  void U32(size_t at, uint32_t v) { PutU32(base_, at, v); }
  void I32(size_t at, int32_t v) { PutI32(base_, at, v); }
  // A length-prefixed string of at most `max_length` characters.
  void Str(size_t at, size_t max_length, std::string_view v) {
    WriteWireString(base_, at, max_length, v);
  }
  // An entry (a type with its own Layout and kSize) at `at`.
  template <class E>
  void Entry(size_t at, const E& entry) {
    TLayoutWriter inner(base_ + at);
    E::Layout(entry, inner);
  }
  // A u32 count at `at`, then the entries back to back; at most `capacity`
  // of them are written, the places behind them stay zero.
  template <class E>
  void Entries(size_t at, size_t capacity, const std::vector<E>& entries) {
    const size_t count = std::min(entries.size(), capacity);
    U32(at, static_cast<uint32_t>(count));
    for (size_t i = 0; i < count; ++i) Entry(at + 4 + i * E::kSize, entries[i]);
  }

 private:
  uint8_t* base_;
};

class TLayoutReader {
 public:
  TLayoutReader(const uint8_t* base, size_t size) : base_(base), size_(size) {}

  void U8(size_t at, uint8_t& v) const {
    if (Holds(at, 1)) v = base_[at];
  }
  // Any byte but 0 is true.
  void Flag(size_t at, bool& v) const {
    if (Holds(at, 1)) v = base_[at] != 0;
  }
  void U16(size_t at, uint16_t& v) const {
    if (Holds(at, 2)) v = GetU16(base_, at);
  }
  void I16(size_t at, int16_t& v) const {
    if (Holds(at, 2)) v = GetI16(base_, at);
  }
  void U32(size_t at, uint32_t& v) const {
    if (Holds(at, 4)) v = GetU32(base_, at);
  }
  void I32(size_t at, int32_t& v) const {
    if (Holds(at, 4)) v = GetI32(base_, at);
  }
  void Str(size_t at, size_t max_length, std::string& v) const {
    if (Holds(at, max_length + 1)) v = ReadWireString(base_, at, max_length);
  }
  template <class E>
  void Entry(size_t at, E& entry) const {
    if (!Holds(at, E::kSize)) return;
    TLayoutReader inner(base_ + at, E::kSize);
    E::Layout(entry, inner);
  }
  // The entries the count at `at` announces, at most `capacity`, and only
  // those that lie inside the bytes.
  template <class E>
  void Entries(size_t at, size_t capacity, std::vector<E>& entries) const {
    uint32_t count = 0;
    U32(at, count);
    entries.clear();
    for (size_t i = 0; i < std::min<size_t>(count, capacity); ++i) {
      const size_t entry_at = at + 4 + i * E::kSize;
      if (!Holds(entry_at, E::kSize)) break;
      Entry(entry_at, entries.emplace_back());
    }
  }

 private:
  bool Holds(size_t at, size_t width) const { return at <= size_ && width <= size_ - at; }

  const uint8_t* base_;
  size_t size_;
};

}  // namespace halvane
