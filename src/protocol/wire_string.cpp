/*
 * Reads and writes the fixed-width, length-prefixed strings of the voice protocol in a caller's
 * buffer; the reader caps the length byte, and the writer truncates the text and zero-fills the
 * whole field.
 */
#include "protocol/wire_string.h"

#include <cstring>

namespace halvane {

std::string ReadWireString(const uint8_t* base, size_t offset, size_t max_length) {
  size_t length = base[offset];
  if (length > max_length) length = max_length;
  return std::string(reinterpret_cast<const char*>(base + offset + 1), length);
}

void WriteWireString(uint8_t* base, size_t offset, size_t max_length, std::string_view text) {
  size_t length = text.size() < max_length ? text.size() : max_length;
  std::memset(base + offset, 0, max_length + 1);
  base[offset] = static_cast<uint8_t>(length);
  if (length > 0) std::memcpy(base + offset + 1, text.data(), length);
}

}  // namespace halvane
