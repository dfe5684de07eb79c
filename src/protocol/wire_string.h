#pragma once
// Fixed-width, length-prefixed strings of the voice protocol: one length byte,
// then the characters; the field is the maximum length plus one byte wide.
// Callers make sure that the field lies inside the buffer.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace halvane {

// The text of the field at `offset`; a length byte above `max_length` is read
// as `max_length`, so a hostile length never reads past the field.
std::string ReadWireString(const uint8_t* base, size_t offset, size_t max_length);
// Writes `text` cut to `max_length`; the rest of the field is zero-filled.
void WriteWireString(uint8_t* base, size_t offset, size_t max_length, std::string_view text);

}  // namespace halvane
