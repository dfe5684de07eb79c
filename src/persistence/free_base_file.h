#pragma once
// The file image of a database ("RRFB", little-endian throughout):
//
//   header, 64 bytes: "RRFB", u16 header size (64), u16 version (1), u16 0,
//     f64 creation time, f64 time of the last save (both days since
//     1899-12-30), 32 bytes root name (at most 31 characters, zero-ended),
//     u32 root flags, u16 0;
//   body: the root's child list, then one extra zero byte.
//
// A child list is entry records ended by a zero byte. An entry record is
// u8 type (1..6), u32 name length, the name, u32 flags and the payload: a
// node's own child list; i32 (integer); u32 length and bytes (string, binary,
// wide string); 10 bytes of 80-bit float.
//
// Reading treats every byte as untrusted: a length beyond the end of the file,
// an unknown type byte, nesting deeper than kFBMaxDepth or a truncated record
// make the file corrupt (EFreeBase), never a large allocation. A header size
// field below 8 is corrupt; sizes from 8 to 64 are read as far as they go (the
// missing header fields stay zero) and the bytes of a larger header are
// skipped, so the body always starts right after the header the file claims.
// Bytes after the top-level list are ignored.
//
// Pure functions; thread-safe.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/date_time.h"
#include "persistence/fb_entry.h"

namespace halvane {

class EFreeBase : public std::runtime_error {
 public:
  explicit EFreeBase(const std::string& message) : std::runtime_error(message) {}
};

inline constexpr size_t kFBHeaderSize = 64;
inline constexpr uint16_t kFBVersion = 1;
inline constexpr size_t kFBMaxRootName = 31;
// Entries nest at most this deep: a top-level entry is at depth 1, a path of
// n components names an entry at depth n.
inline constexpr size_t kFBMaxDepth = 64;

// The header fields that are not part of the tree (the root's name and flags
// live in the root entry).
struct TFBHeader {
  uint16_t HeaderSize = kFBHeaderSize;  // as read; always written as 64
  uint16_t Version = kFBVersion;        // as read; always written as 1
  TDateTime Created = 0;
  TDateTime Saved = 0;
};

// Builds the tree of a whole file image; throws EFreeBase when the image is
// not a valid database.
std::unique_ptr<TFBRoot> ParseFreeBase(std::span<const uint8_t> image, TFBHeader& header);

// The file image of `root` with `header`'s times, the root's name cut to 31
// characters. Throws EFreeBase when the tree cannot be written (a length that
// does not fit 32 bits, nesting deeper than kFBMaxDepth).
std::vector<uint8_t> SerializeFreeBase(const TFBHeader& header, const TFBRoot& root);

}  // namespace halvane
