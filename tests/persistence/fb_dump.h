/*
 * Dump walks the tree depth first through DumpList, writing each entry's line before those of its
 * children. HexBytes gives raw payloads as hex so byte-level differences show.
 */
#pragma once
// A text form of a database tree (types, names, flags, values, nesting), so
// that two trees compare with one EXPECT_EQ and differences read plainly.

#include <cstdio>
#include <string>

#include "persistence/fb_entry.h"

namespace halvane::testing {

// Two lowercase hex digits per byte; buf holds them and the terminating null.
inline std::string HexBytes(std::span<const uint8_t> bytes) {
  std::string out;
  char buf[4];
  for (uint8_t b : bytes) {
    std::snprintf(buf, sizeof buf, "%02x", b);
    out += buf;
  }
  return out;
}

// Children are followed through Next until null, and a container's children are listed right under
// its line, one level deeper.
inline void DumpList(const TFBContainer& container, int depth, std::string& out) {
  for (const TFBEntry* e = container.FirstChild(); e; e = e->Next()) {
    out += std::string(depth * 2, ' ') + std::to_string(int(e->EntryType())) + " '" + e->Name() +
           "' flags=" + std::to_string(e->EntryFlags());
    switch (e->EntryType()) {
      case TFBEntryType::Integer:
        out += " int=" + std::to_string(static_cast<const TFBInteger*>(e)->Value());
        break;
      case TFBEntryType::String:
        out += " str='" + static_cast<const TFBString*>(e)->Value() + "'";
        break;
      case TFBEntryType::Binary:
        out += " bin=" + HexBytes(static_cast<const TFBBinary*>(e)->Data());
        break;
      // Floats are shown as raw bytes, so values that compare equal but differ in bits still show
      // as different.
      case TFBEntryType::Float:
        out += " float=" + HexBytes(static_cast<const TFBFloat*>(e)->Raw());
        break;
      case TFBEntryType::WideString:
        out += " wide=" + HexBytes(static_cast<const TFBWideString*>(e)->Payload());
        break;
      // Other types get no value part.
      default:
        break;
    }
    out += "\n";
    if (e->IsContainer()) DumpList(static_cast<const TFBContainer&>(*e), depth + 1, out);
  }
}

// The root has its own line without a type number; its children start at depth 1.
inline std::string Dump(const TFBContainer& root) {
  std::string out = "root '" + root.Name() + "' flags=" + std::to_string(root.EntryFlags()) + "\n";
  DumpList(root, 1, out);
  return out;
}

}  // namespace halvane::testing
